/*
 * Writes the set of captions marked stale as one line of id runs with a digest, and on reading
 * turns such a line back into marks on the store. staleCaptionsValue gathers, sorts and hashes the
 * captions; settleReadCaptions removes the value from the list and has listedCaptions parse it
 * against the map. Both sides feed CaptionDigest in ascending id order, so a change to its words
 * or their order makes values already written fail to match. A value that fails at one point is
 * rejected whole.
 */
#include "host/map/StaleCaptions.h"

#include "host/map/FeatureStore.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

const QString StaleCaptionsValueName = QStringLiteral("GeldarroStaleLabels");

namespace {

using Row = FeatureStore::Row;

class CaptionDigest
{
public:
    // The length goes in with the id, so texts that differ only in trailing zero bytes still give
    // different words. A text of 11 bytes adds three words: the id and length, bytes 0 to 7, then
    // bytes 8 to 10 padded.
    void add(std::int32_t id, std::string_view text)
    {
        // Through uint32_t first, or a negative id would sign-extend over the length in the upper
        // half.
        addWord(std::uint64_t(std::uint32_t(id)) | std::uint64_t(text.size()) << 32);
        std::size_t at = 0;
        for (; at + 8 <= text.size(); at += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + at, 8);
            addWord(littleEndian(word));
        }
        std::uint64_t last = 0;
        for (std::size_t i = at; i < text.size(); ++i) {
            last |= std::uint64_t(std::uint8_t(text[i])) << (8 * (i - at));
        }
        if (at < text.size()) {
            addWord(last);
        }
    }
    std::uint64_t value() const { return m_hash; }

private:
    static std::uint64_t littleEndian(std::uint64_t word)
    {
        return std::endian::native == std::endian::little ? word : __builtin_bswap64(word);
    }
    // Each step a bijection of the hash, so that any one word changed changes it.
    void addWord(std::uint64_t word)
    {
        m_hash = (m_hash ^ word) * 0x9e3779b97f4a7c15ULL;
        m_hash ^= m_hash >> 29;
    }
    std::uint64_t m_hash = 0xcbf29ce484222325ULL;
};

constexpr std::size_t DigestDigits = 16;

// The captions the text lists, in its order, or nothing when it does not fit map.
std::vector<Row> listedCaptions(const MapModel& map, std::string_view text)
{
    const FeatureStore& store = map.store();
    const std::size_t semicolon = text.rfind(';');
    if (semicolon == std::string_view::npos || text.size() - semicolon - 1 != DigestDigits) {
        return {};
    }
    std::uint64_t expected = 0;
    const std::string_view digits = text.substr(semicolon + 1);
    // All 16 digits must be read; a stray character stops the parse early and leaves ptr short of
    // the end.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), expected, 16).ptr
        != digits.data() + digits.size()) {
        return {};
    }
    std::vector<Row> rows;
    CaptionDigest digest;
    const char* at = text.data();
    const char* const end = text.data() + semicolon;
    // Starting from 0 makes the ascending check also refuse zero and negative ids.
    std::int64_t last = 0;
    while (at < end) {
        std::int32_t first = 0;
        std::from_chars_result read = std::from_chars(at, end, first);
        std::int32_t through = first;
        if (read.ec == std::errc() && read.ptr < end && *read.ptr == '-') {
            read = std::from_chars(read.ptr + 1, end, through);
        }
        // Ascending runs of positive ids, no more of them than the map has features.
        if (read.ec != std::errc() || first <= last || through < first
            || std::int64_t(through) - first >= std::int64_t(store.size()) - std::int64_t(rows.size())) {
            // The last test bounds the loop below before it starts: with 10 features and 4 rows
            // listed, 20-25 passes as 5 < 6, while 20-26 is refused as 6 >= 6.
            return {};
        }
        // Ends by the test inside, since ++id past a run ending at INT32_MAX would overflow.
        for (std::int32_t id = first;; ++id) {
            const Row row = map.rowOf(id);
            if (row == FeatureStore::NoRow || !store.isCaption(row) || store.captionTextUtf8(row).empty()) {
                return {};
            }
            rows.push_back(row);
            digest.add(id, store.captionTextUtf8(row));
            if (id == through) {
                break;
            }
        }
        last = through;
        at = read.ptr;
        if (at != end) {
            // A comma between runs, none after the last.
            if (*at != ',' || at + 1 == end) {
                return {};
            }
            ++at;
        }
    }
    return digest.value() == expected ? rows : std::vector<Row> {};
}

} // namespace

QString staleCaptionsValue(const FeatureStore& store, const QList<const LayerModel*>& layers)
{
    if (!store.hasStaleCaptions()) {
        return {};
    }
    std::vector<std::pair<std::int32_t, Row>> stale;
    for (const LayerModel* layer : layers) {
        for (const Row row : layer->rows()) {
            // Captions without text are left out because listedCaptions refuses a value that names
            // one.
            if (store.isCaption(row) && store.isCaptionStale(row) && !store.captionTextUtf8(row).empty()) {
                stale.emplace_back(store.id(row), row);
            }
        }
    }
    if (stale.empty()) {
        return {};
    }
    // A layer's rows mostly ascend by id already.
    if (!std::is_sorted(stale.begin(), stale.end())) {
        std::sort(stale.begin(), stale.end());
    }
    std::string text;
    CaptionDigest digest;
    char number[16];
    auto put = [&](std::int32_t id) { text.append(number, std::to_chars(number, number + sizeof number, id).ptr); };
    // Ids 3, 4, 5, 9 become "3-5,9": j stops at the run's last entry, and the digest loop then
    // moves i to the next run.
    for (std::size_t i = 0; i < stale.size();) {
        std::size_t j = i;
        while (j + 1 < stale.size() && stale[j + 1].first == stale[j].first + 1) {
            ++j;
        }
        if (i != 0) {
            text += ',';
        }
        put(stale[i].first);
        if (j != i) {
            text += '-';
            put(stale[j].first);
        }
        for (; i <= j; ++i) {
            digest.add(stale[i].first, store.captionTextUtf8(stale[i].second));
        }
    }
    char hex[DigestDigits];
    const auto [hexEnd, error] = std::to_chars(hex, hex + sizeof hex, digest.value(), 16);
    text += ';';
    // to_chars writes no leading zeros, and listedCaptions insists on 16 digits.
    text.append(DigestDigits - std::size_t(hexEnd - hex), '0');
    text.append(hex, hexEnd);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

void settleReadCaptions(MapModel& map, MapValueList& values)
{
    std::vector<Row> stale;
    for (qsizetype i = 0; i < values.size();) {
        if (values.at(i).first != StaleCaptionsValueName) {
            ++i;
            continue;
        }
        // takeAt moves the next entry to i, so i stays put. Entries of this name are removed
        // whatever their type; of several strings the last one decides.
        const OleVariant value = values.takeAt(i).second;
        if (value.vt() == varOleStr) {
            const QByteArray text = value.toString().toLatin1();
            stale = listedCaptions(map, std::string_view(text.constData(), std::size_t(text.size())));
        }
    }
    map.store().settleReadCaptions(stale);
}
