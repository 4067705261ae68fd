/*
 * Keeps a property stream as a tree of XML elements in memory, with sections and items as nested
 * elements and values as attributes. Opening parses the bytes from the device's position on, or
 * starts a new document when there are none. Reads and writes then work on the children of
 * m_current, and nothing reaches the device until closing moves m_current past the document node
 * with m_modified set. At that point the tree is serialized and replaces the old text from
 * m_origin on. Errors in that last step are visible to a caller who closes the sections itself,
 * since the destructor can just log them.
 */
#include "sx/base/PrpStrmsXML.h"

#include "sx/base/Base51.h"
#include "sx/base/TextUtils.h"

#include <QBuffer>
#include <QHash>
#include <QIODevice>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

namespace {

// Longest block, in bytes, that WriteBuffer stores as plain hex digits without a Size attribute. A
// block of 16 bytes becomes 32 digits; one of 17 is compressed and gets a Size.
constexpr qsizetype HexLimit = 16;
// A section of no more items than this is searched in order. Most sections of
// a large document hold a few items each (a layer's state in an assembly), and
// a hash of names for each of them made reading a document of 10^4 layers
// spend half its time allocating and freeing hashes, more per layer the more
// there were.
constexpr std::size_t IndexedChildCount = 16;
// Values up to this length (numbers, booleans, type codes) are shared between
// the elements of a document read, as its names are.
constexpr qsizetype SharedValueLength = 8;
// zlib expands no byte of its input into more than 1032 bytes of output.
constexpr std::int64_t MaxInflateRatio = 1032;

// An XML name cannot begin with a digit, so such a name gets the letter A in front: "2D" is stored
// as "A2D". Both find and addElement go through this mapping, so a caller reads with the name it
// wrote. "2D" and "A2D" therefore mean the same element.
QString elementName(const QString& name)
{
    if (!name.isEmpty() && name[0] >= u'0' && name[0] <= u'9') {
        return QLatin1Char('A') + name;
    }
    return name;
}

// Takes a whole code point, not a UTF-16 unit, because the last range lies beyond 0xFFFF. The gaps
// are deliberate in the XML rules: 0xD7 and 0xF7, the multiplication and division signs, fall
// between the letter ranges.
bool isNameStart(char32_t c)
{
    return c == U':' || (c >= U'A' && c <= U'Z') || c == U'_' || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0xD6)
        || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D)
        || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F)
        || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF)
        || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Digits, the hyphen, the dot and combining marks may follow the first character but not begin a
// name, so the first character needs the stricter isNameStart test as well.
bool isNameChar(char32_t c)
{
    return isNameStart(c) || c == U'-' || c == U'.' || (c >= U'0' && c <= U'9') || c == 0xB7
        || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Whether the parser that reads the format back takes name as an element
// name. Its rules for characters beyond ASCII are older and narrower than
// today's XML ("a€" and "№" are names now, not for it), and a name written
// must be one the format can read.
bool parserTakesName(const QString& name)
{
    QXmlStreamReader reader(QStringLiteral("<%1/>").arg(name));
    // Without this a colon in a name would be taken as a namespace prefix, which nothing declares.
    // The document parser turns it off too, so both judge names alike.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        // Parsing without an error is not enough. The text a b="1" would parse as an element "a"
        // with an attribute, so the name has to come back whole and without attributes.
        if (reader.readNext() == QXmlStreamReader::StartElement
            && (reader.qualifiedName() != name || !reader.attributes().isEmpty())) {
            return false;
        }
    }
    return !reader.hasError();
}

// Tests go from cheap to costly: an ASCII name is settled by the character ranges alone, while one
// with other characters must pass the ranges and then a trial parse.
bool isXmlName(const QString& name)
{
    if (name.isEmpty()) {
        return false;
    }
    // Most names are plain ASCII: no need to decode them.
    bool ascii = true;
    for (const QChar c : name) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        if (!isNameStart(name[0].unicode())) {
            return false;
        }
        for (const QChar c : name) {
            if (!isNameChar(c.unicode())) {
                return false;
            }
        }
        return true;
    }
    // Decoding joins surrogate pairs into the code points the ranges are written in. U+FFFD lies
    // inside an allowed range, so it has to be refused separately.
    const QList<uint> codes = name.toUcs4();
    if (codes.isEmpty() || !isNameStart(codes[0]) || name.contains(QChar::ReplacementCharacter)) {
        return false;
    }
    for (uint c : codes) {
        if (!isNameChar(c)) {
            return false;
        }
    }
    // Names repeat from element to element: each is put to the parser once.
    thread_local QSet<QString> taken;
    // The set is per thread and needs no lock. It holds accepted names alone; a refused name is
    // parsed again at the next attempt.
    if (taken.contains(name)) {
        return true;
    }
    if (!parserTakesName(name)) {
        return false;
    }
    // Bounds the memory that a flow of ever new names could take. Forgetting the names costs no
    // more than parsing them once again.
    if (taken.size() >= 4096) {
        taken.clear();
    }
    taken.insert(name);
    return true;
}

// Characters XML can hold at all, also as references.
bool isXmlText(const QString& text)
{
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* end = p + text.size();
    for (; p < end; ++p) {
        const char16_t c = *p;
        // The common case comes first: everything from the space up to the surrogates is allowed.
        if (c >= 0x20 && c < 0xD800) {
            continue;
        }
        if (c == 0x9 || c == 0xA || c == 0xD || (c >= 0xE000 && c <= 0xFFFD)) {
            continue;
        }
        // A high surrogate counts only together with the low one after it, and the extra step
        // skips that second half. A lone half, a control character such as U+0001, or U+FFFE falls
        // through to the refusal.
        if (c >= 0xD800 && c <= 0xDBFF && p + 1 < end && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            ++p;
            continue;
        }
        return false;
    }
    return true;
}

// Raised by addElement when there is no section to write into.
[[noreturn]] void xmlNotWritable()
{
    throw EPropertyStreamXML(QStringLiteral("Недопустимый режим работы с PropertyStream"));
}

// FloatToDotStr, unless its 15 characters would not give the number back to
// within 1e-12 of itself: small magnitudes lose their digits in fixed
// notation, and those go in exponent form.
QString floatText(double value)
{
    const QString text = FloatToDotStr(value);
    double back = 0;
    // The error allowed is relative: for 1000 it is 1e-9, for 0.001 it is 1e-15. Infinities, NaN
    // and zero skip the check, as a relative error means nothing for them.
    if (!std::isfinite(value) || value == 0
        || (ValFloat(text, back) && std::abs(back - value) <= 1e-12 * std::abs(value))) {
        return text;
    }
    // The shortest digits that read back as the same double, with a capital E: 1.5e-20 becomes
    // 1.5E-20.
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toUpper();
}

// Text that ValFloat refuses gives the default instead of an error, so a damaged number does not
// stop the reading of a document.
double floatValue(const QString& text, double defaultValue)
{
    double value = 0;
    return ValFloat(text, value) ? value : defaultValue;
}

// Two capital digits a byte, high half first: the bytes 10 and 255 give 0AFF.
QString hexText(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex().toUpper());
}

// The text must hold at least 2 * size characters, which the caller checks. Each pair makes one
// byte: "1F" is 1 * 16 + 15 = 31. On a bad digit the bytes before it are already in the buffer, so
// a caller that must not show partial data decodes into a buffer of its own.
bool hexBytes(const QString& text, char* buffer, qsizetype size)
{
    auto digit = [](char16_t c) {
        return c >= u'0' && c <= u'9' ? c - u'0'
            : c >= u'A' && c <= u'F'  ? c - u'A' + 10
            : c >= u'a' && c <= u'f'  ? c - u'a' + 10
                                      : -1;
    };
    for (qsizetype i = 0; i < size; ++i) {
        const int high = digit(text[2 * i].unicode());
        const int low = digit(text[2 * i + 1].unicode());
        if (high < 0 || low < 0) {
            return false;
        }
        buffer[i] = char(high * 16 + low);
    }
    return true;
}

// An attribute's name, shared with every other element for the names the
// format writes, so that a large document does not hold a copy of each.
QString attributeName(QStringView name)
{
    // QString shares its data between copies, so returning an entry costs no new text. The search
    // runs in order, which puts Value and Type, written for the scalar items, at one or two
    // comparisons.
    static const QString known[] = {QStringLiteral("Value"), QStringLiteral("Type"), QStringLiteral("X"),
        QStringLiteral("Y"), QStringLiteral("Z"), QStringLiteral("M"), QStringLiteral("Id"), QStringLiteral("Size"),
        QStringLiteral("Data"), QStringLiteral("Empty"), QStringLiteral("ImageClass"), QStringLiteral("Left"),
        QStringLiteral("Top"), QStringLiteral("Right"), QStringLiteral("Bottom"), QStringLiteral("Xmin"),
        QStringLiteral("Xmax"), QStringLiteral("Ymin"), QStringLiteral("Ymax"), QStringLiteral("X_0"),
        QStringLiteral("Y_0"), QStringLiteral("X_1"), QStringLiteral("Y_1"), QStringLiteral("X_2"),
        QStringLiteral("Y_2")};
    for (const QString& k : known) {
        if (k == name) {
            return k;
        }
    }
    // A name outside the table is still accepted and just gets its own copy.
    return name.toString();
}

} // namespace

// ---------------------------------------------------------------------------
// The document

struct TPropertyStreamXML::TElement
{
    // The name after elementName, as it stands in the document.
    QString name;
    // Kept in the order in which they are written out. Lookups go through the list, which is short
    // for the items written here.
    QList<std::pair<QString, QString>> attributes;
    // In document order and not owned: the elements live in the document's deque. Several children
    // may bear the same name.
    std::vector<TElement*> children;
    // Null for the document node alone, which is how CloseSection knows that the last level has
    // been left.
    TElement* parent = nullptr;
    // Element name to the first child of that name, built on the first lookup
    // among more than IndexedChildCount children.
    std::unique_ptr<QHash<QString, int>> index;

    // Null means the attribute is absent, which lets a caller tell that from an empty one such as
    // Data="". The pointer goes stale when the list of attributes is changed.
    const QString* attribute(QLatin1StringView key) const
    {
        for (const auto& [k, v] : attributes) {
            if (k == key) {
                return &v;
            }
        }
        return nullptr;
    }
    // An absent attribute and an empty one look the same here; use attribute or has where the
    // difference matters.
    QString text(QLatin1StringView key) const
    {
        const QString* value = attribute(key);
        return value ? *value : QString();
    }
    bool has(QLatin1StringView key) const { return attribute(key) != nullptr; }
    // Appends without looking for the key, so a key may be set once per element: a repeated
    // attribute would make the document malformed and unreadable.
    void set(QLatin1StringView key, const QString& value) { attributes.append({QString(key), value}); }
};

// Owns the elements of one document and keeps them until it is destroyed; there is no removal of
// single elements. The top-level elements point back at node as their parent, so a document has to
// stay at its address, which is why it is held through a unique_ptr.
class TPropertyStreamXML::TDocument
{
public:
    TElement node; // the document itself: its children are the top-level elements

    TElement* add(TElement* parent, const QString& name)
    {
        // A deque does not move its elements when it grows at the end, so the parent and child
        // pointers taken earlier stay valid. A vector would break them.
        TElement& element = m_elements.emplace_back();
        element.name = name;
        element.parent = parent;
        // The first element of a name is the one a lookup finds.
        if (parent->index && !parent->index->contains(name)) {
            // The number of children before the new one is added is the position it is about to
            // take.
            parent->index->insert(name, int(parent->children.size()));
        }
        parent->children.push_back(&element);
        return &element;
    }

    // Null for a document without elements, which Reset reports as a wrong format.
    TElement* rootElement() const { return node.children.empty() ? nullptr : node.children.front(); }

    // Builds the tree with current as the element now open: a start tag goes down a level, an end
    // tag back up. The reader reports unmatched end tags as errors, so current cannot climb above
    // the document node. Text, comments and processing instructions between the tags are dropped,
    // and so do not survive a later save.
    static std::unique_ptr<TDocument> parse(const QByteArray& bytes)
    {
        auto document = std::make_unique<TDocument>();
        QXmlStreamReader reader(bytes);
        reader.setNamespaceProcessing(false);
        TElement* current = &document->node;
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                TElement* element = document->add(current, document->shared(reader.qualifiedName()));
                const QXmlStreamAttributes attributes = reader.attributes();
                element->attributes.reserve(attributes.size());
                for (const QXmlStreamAttribute& a : attributes) {
                    const QStringView value = a.value();
                    // Short values such as "True" or "0" repeat often and are worth sharing.
                    // Longer ones get their own copy, which also keeps picture data from being
                    // held in the sharing slots.
                    element->attributes.append({attributeName(a.qualifiedName()),
                        value.size() <= SharedValueLength ? document->shared(value) : value.toString()});
                }
                current = element;
                break;
            }
            case QXmlStreamReader::EndElement:
                current = current->parent;
                break;
            default:
                break;
            }
        }
        // An error ends the loop as the end of the document does, so the two are told apart here.
        // The partly built tree is freed by the throw.
        if (reader.hasError()) {
            throw EPropertyStreamXML(QStringLiteral("Ошибка в документе XML: %1 (строка %2, позиция %3)")
                                         .arg(reader.errorString())
                                         .arg(reader.lineNumber())
                                         .arg(reader.columnNumber()));
        }
        return document;
    }

    QByteArray serialize() const
    {
        QByteArray bytes;
        QXmlStreamWriter writer(&bytes);
        writer.setAutoFormatting(true);
        writer.setAutoFormattingIndent(2);
        writer.writeStartDocument(QStringLiteral("1.0"));
        // Depth first without recursion: documents may nest deeply.
        std::vector<std::pair<const TElement*, std::size_t>> stack;
        for (const TElement* top : node.children) {
            // The document node itself is not written, just what lies under it. The stack pairs an
            // open element with the position of its next child to write.
            stack.push_back({top, 0});
            writer.writeStartElement(top->name);
            for (const auto& [k, v] : top->attributes) {
                writer.writeAttribute(k, v);
            }
            while (!stack.empty()) {
                auto& [element, next] = stack.back();
                // All children are written, so the element is closed and its parent carries on
                // from its own saved position.
                if (next == element->children.size()) {
                    writer.writeEndElement();
                    stack.pop_back();
                    continue;
                }
                // The position has to advance before the push below: push_back may move the
                // stack's storage, after which element and next refer to nothing. They are fetched
                // anew at the top of the loop.
                const TElement* child = element->children[next++];
                writer.writeStartElement(child->name);
                for (const auto& [k, v] : child->attributes) {
                    writer.writeAttribute(k, v);
                }
                stack.push_back({child, 0});
            }
        }
        writer.writeEndDocument();
        // One check at the end is enough, as the writer keeps an error once it has occurred.
        if (writer.hasError()) {
            throw EPropertyStreamXML(QStringLiteral("Ошибка записи в поток"));
        }
        return bytes;
    }

private:
    // The text of a name or a short value, held once for the elements that
    // repeat it (a slot per hash, so that a document of ever new texts costs
    // no more than one without sharing): a document of 10^5 layers has
    // millions of elements and a few dozen names.
    QString shared(QStringView text)
    {
        // Texts whose hashes fall on the same slot displace each other: 130 and 2 both give slot 2
        // of 128. That costs a fresh copy and no more, because elements holding the displaced text
        // keep their own reference to it.
        QString& slot = m_texts[qHash(text) % m_texts.size()];
        if (slot != text) {
            slot = text.toString();
        }
        return slot;
    }

    // A deque for the sake of stable addresses; see add.
    std::deque<TElement> m_elements;
    // One slot per hash remainder, filled while parsing. Elements made by writes do not go through
    // it.
    std::array<QString, 128> m_texts;
};

// ---------------------------------------------------------------------------
// Construction

TPropertyStreamXML::TPropertyStreamXML(TStreamRef stream, const QString& name)
    : TPropertyStream(std::move(stream), name)
{
    QIODevice* device = Stream();
    if (!device) {
        throw EPropertyStreamXML(QStringLiteral("Поток не задан"));
    }
    // The document starts where the device stands now, which need not be offset 0. Saving comes
    // back to this position and leaves the bytes before it alone.
    m_origin = device->pos();
    if (device->isReadable() && device->size() - m_origin > 0) {
        // A document that cannot be read raises here and is left as it is.
        m_document = TDocument::parse(device->readAll());
        Reset();
    } else {
        // Taken when nothing follows the position, and also for a device that cannot be read.
        newDocument();
    }
}

TPropertyStreamXML::~TPropertyStreamXML()
{
    // Closing may save the document and so may throw, which must not leave a destructor. A failure
    // is logged here and is otherwise lost to the caller.
    try {
        CloseAllSections();
    } catch (const std::exception& e) {
        qWarning("TPropertyStreamXML: %s", e.what());
    }
}

bool TPropertyStreamXML::CanReadStream(QIODevice& stream, const QString& name)
{
    try {
        // A sequential device cannot be put back to its position after the trial, so it is refused
        // before a byte is taken from it.
        if (!stream.isReadable() || stream.isSequential()) {
            return false;
        }
        const std::int64_t position = stream.pos();
        QXmlStreamReader reader(&stream);
        reader.setNamespaceProcessing(false);
        QString rootName;
        bool found = false;
        // To the end: a document cut short or damaged further on is not taken.
        while (!reader.atEnd()) {
            // The first start tag is the root; later ones are passed over just to see whether the
            // document is sound.
            if (reader.readNext() == QXmlStreamReader::StartElement && !found) {
                rootName = reader.qualifiedName().toString();
                found = true;
            }
        }
        // Put back before the verdict, so that the next format asked, or the constructor, finds
        // the same bytes.
        stream.seek(position);
        if (!found || reader.hasError()) {
            return false;
        }
        // With this name the caller accepts a document whatever its root is called.
        if (name == IgnoreStreamType()) {
            return true;
        }
        // An empty name stands for the default root, "PropertyStream". The comparison is
        // case-sensitive.
        return rootName == (name.isEmpty() ? QStringLiteral("PropertyStream") : name);
    } catch (...) {
        return false;
    }
}

void TPropertyStreamXML::newDocument()
{
    m_document = std::make_unique<TDocument>();
    // IgnoreStreamType says that the root does not matter when reading; a new document still needs
    // a real name, so it gets the default one.
    const QString rootName = GetRootName() == IgnoreStreamType() ? QStringLiteral("PropertyStream") : GetRootName();
    if (!isXmlName(rootName)) {
        throw EPropertyStreamXML(QStringLiteral("Недопустимое имя элемента XML: %1").arg(rootName));
    }
    TElement* root = m_document->add(&m_document->node, rootName);
    // Written for information: CanReadStream and Reset judge a document by its root's name and do
    // not look at these two attributes.
    root->set(QLatin1StringView("Version"), QStringLiteral("1.0"));
    root->set(QLatin1StringView("Vendor"), QStringLiteral("Brennovik"));
    m_current = root;
    // A new document into which nothing is written stays unmodified, and closing it leaves the
    // device as it was.
    m_modified = false;
}

// newDocument leaves the document unmodified, so the mark is set after it; otherwise closing would
// keep the old contents on the device. Writing goes on in the new root, as the earlier sections
// and their elements are gone.
void TPropertyStreamXML::Clear()
{
    newDocument();
    m_modified = true;
}

void TPropertyStreamXML::Reset()
{
    // Closing comes first, so changes made so far are saved before the reading starts again at the
    // root.
    CloseAllSections();
    TElement* root = m_document->rootElement();
    // The root's name must match the stream's, case included, unless the caller asked to ignore
    // it.
    if (!root || (GetRootName() != IgnoreStreamType() && root->name != GetRootName())) {
        throw EPropertyStreamXML(QStringLiteral("Файл имеет неверный формат"));
    }
    m_current = root;
}

void TPropertyStreamXML::save()
{
    QIODevice& device = *Stream();
    // Serialized in full before the device is touched, so a failure here leaves the old document
    // in place.
    const QByteArray bytes = m_document->serialize();
    if (!device.seek(m_origin)) {
        throw EWriteError(QStringLiteral("Ошибка записи в поток"));
    }
    WriteStreamBuffer(device, bytes.constData(), bytes.size());
    // A shorter document must not leave the old one's tail behind it.
    TruncateStreamDevice(device, m_origin + bytes.size());
    // The new text is complete and cut to length by now. The mark is cleared after this step, so a
    // write that throws leaves the document marked as modified.
    CommitStreamDevice(device);
    m_modified = false;
}

// ---------------------------------------------------------------------------
// Sections

int TPropertyStreamXML::ItemCount()
{
    // Counts elements, so items of the same name count separately. After the last level is closed
    // the answer is 0.
    return m_current ? int(m_current->children.size()) : 0;
}

void TPropertyStreamXML::BeginSection(const QString& name)
{
    // Type 0 writes no Type attribute: a section is an element without attributes, and GetItemInfo
    // recognises it by that. The new section becomes the current one.
    m_current = addElement(name, 0);
}

// Enters the first child of that name, whether it was written as a section or not. When there is
// none, the current section stays as it is.
bool TPropertyStreamXML::OpenSection(const QString& name)
{
    TElement* element = find(name);
    if (!element) {
        return false;
    }
    m_current = element;
    return true;
}

// There is one level more than the sections show. With a section open under the root, the first
// call goes back to the root, the second to the document node, both giving true; the third leaves
// the document, saves it if needed and gives false. Further calls do nothing and give false as
// well.
bool TPropertyStreamXML::CloseSection()
{
    if (!m_current) {
        return false;
    }
    // An element's index is kept: it is still right when the element is entered again.
    m_current = m_current->parent;
    if (m_current) {
        return true;
    }
    // A document that was just read is not written back, so its file and layout stay as they were.
    if (m_modified) {
        save();
    }
    return false;
}

// ---------------------------------------------------------------------------
// Items

TPropertyStreamXML::TElement* TPropertyStreamXML::find(const QString& name)
{
    if (!m_current) {
        return nullptr;
    }
    // Mapped as addElement maps it, so a name beginning with a digit is found. Matching is
    // case-sensitive.
    const QString key = elementName(name);
    const std::vector<TElement*>& children = m_current->children;
    // An index that exists is used whatever the number of children, as add keeps it up to date.
    if (!m_current->index && children.size() <= IndexedChildCount) {
        for (TElement* child : children) {
            if (child->name == key) {
                return child;
            }
        }
        return nullptr;
    }
    if (!m_current->index) {
        m_current->index = std::make_unique<QHash<QString, int>>();
        m_current->index->reserve(qsizetype(m_current->children.size()));
        // Goes backwards because insert replaces an earlier entry: for a name at positions 0 and
        // 5, 5 is stored first and then overwritten by 0. The first element wins, as in the search
        // in order above.
        for (int i = int(m_current->children.size()) - 1; i >= 0; --i) {
            m_current->index->insert(m_current->children[std::size_t(i)]->name, i);
        }
    }
    const auto it = m_current->index->constFind(key);
    return it == m_current->index->cend() ? nullptr : children[std::size_t(*it)];
}

TPropertyStreamXML::TElement* TPropertyStreamXML::addElement(const QString& name, std::uint8_t type)
{
    // The document node is refused too: a second element beside the root would make the document
    // malformed. A null m_current means that the last level has been closed.
    if (!m_current || m_current == &m_document->node) {
        xmlNotWritable();
    }
    const QString mapped = elementName(name);
    // The mapped name is tested, since it is the one written, while the message shows the name the
    // caller gave. Whether the name is already in the section is not checked: a repeated one makes
    // a second element, and find goes on giving the first.
    if (!isXmlName(mapped)) {
        throw EPropertyStreamXML(QStringLiteral("Недопустимое имя элемента XML: %1").arg(name));
    }
    TElement* element = m_document->add(m_current, mapped);
    // Sections, rectangles and triples pass 0 and carry no type.
    if (type != 0) {
        element->set(QLatin1StringView("Type"), QString::number(type));
    }
    m_modified = true;
    return element;
}

void TPropertyStreamXML::writeValue(const QString& name, std::uint8_t type, const QString& value)
{
    // Checked before the element is added, so a refused value leaves no empty element behind.
    if (!isXmlText(value)) {
        throw EPropertyStreamXML(QStringLiteral("Недопустимый символ в значении элемента %1").arg(name));
    }
    TElement* element = addElement(name, type);
    // In front of Type, so an item reads as its value first: Value, then Type.
    element->attributes.prepend({QStringLiteral("Value"), value});
}

// --- scalars

void TPropertyStreamXML::WriteInteger(const QString& name, std::int32_t value, std::int32_t defaultValue)
{
    // A value equal to its default is left out to keep the document small, and reading then gives
    // the default passed there. The two calls must therefore use the same default. m_writeAll
    // stores it regardless.
    if (m_writeAll || value != defaultValue) {
        writeValue(name, psiInteger, QString::number(value));
    }
}

std::int32_t TPropertyStreamXML::ReadInteger(const QString& name, std::int32_t defaultValue)
{
    // The stored type is not compared: what counts is whether the text reads as a number. An
    // absent item and an unreadable one both give the default.
    const TElement* element = find(name);
    return element ? StrToIntDef(element->text(QLatin1StringView("Value")), defaultValue) : defaultValue;
}

void TPropertyStreamXML::WriteInt64(const QString& name, std::int64_t value, std::int64_t defaultValue)
{
    if (m_writeAll || value != defaultValue) {
        writeValue(name, psiInt64, QString::number(value));
    }
}

std::int64_t TPropertyStreamXML::ReadInt64(const QString& name, std::int64_t defaultValue)
{
    const TElement* element = find(name);
    return element ? StrToInt64Def(element->text(QLatin1StringView("Value")), defaultValue) : defaultValue;
}

void TPropertyStreamXML::WriteBoolean(const QString& name, bool value, bool defaultValue)
{
    if (m_writeAll || value != defaultValue) {
        writeValue(name, psiBoolean, value ? QStringLiteral("True") : QStringLiteral("False"));
    }
}

bool TPropertyStreamXML::ReadBoolean(const QString& name, bool defaultValue)
{
    const TElement* element = find(name);
    return element ? StrToBoolDef(element->text(QLatin1StringView("Value")), defaultValue) : defaultValue;
}

void TPropertyStreamXML::WriteString(const QString& name, const QString& value, const QString& defaultValue)
{
    if (m_writeAll || value != defaultValue) {
        writeValue(name, psiString, value);
    }
}

QString TPropertyStreamXML::ReadString(const QString& name, const QString& defaultValue)
{
    const TElement* element = find(name);
    if (!element) {
        return defaultValue;
    }
    // An item that exists without a Value gives an empty text, not the default.
    QString text = element->text(QLatin1StringView("Value"));
    // Line ends come back as CR LF whichever way they were stored: both "a", LF, "b" and "a", CR,
    // LF, "b" give "a", CR, LF, "b". Removing the CRs first keeps an existing pair from getting a
    // second one.
    text.remove(QLatin1Char('\r'));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

void TPropertyStreamXML::WriteFloat(const QString& name, double value)
{
    // There is no default to compare with, so zero is stored as well.
    writeValue(name, psiFloat, floatText(value));
}

double TPropertyStreamXML::ReadFloat(const QString& name, double defaultValue)
{
    const TElement* element = find(name);
    return element ? floatValue(element->text(QLatin1StringView("Value")), defaultValue) : defaultValue;
}

void TPropertyStreamXML::WriteDateTime(const QString& name, TDateTime value, TDateTime defaultValue)
{
    if (m_writeAll || value != defaultValue) {
        // A date is stored as its plain number, which is why ReadDateTime can read it as a float.
        writeValue(name, psiDateTime, floatText(value));
    }
}

TDateTime TPropertyStreamXML::ReadDateTime(const QString& name, TDateTime defaultValue)
{
    return ReadFloat(name, defaultValue);
}

void TPropertyStreamXML::WriteGUID(const QString& name, const QUuid& value)
{
    // A null GUID is not stored; reading it later finds no item and gives a null GUID and false.
    if (!value.isNull()) {
        writeValue(name, psiGUID, value.toString(QUuid::WithBraces).toUpper());
    }
}

bool TPropertyStreamXML::ReadGUID(const QString& name, QUuid& value)
{
    // Cleared first, so the caller does not keep an old value when false is returned.
    value = QUuid();
    const TElement* element = find(name);
    if (!element) {
        return false;
    }
    const QString text = element->text(QLatin1StringView("Value")).trimmed();
    // fromString would also take a GUID without braces; the format, which writes them, insists on
    // them.
    if (!text.startsWith(QLatin1Char('{'))) {
        return false;
    }
    value = QUuid::fromString(text);
    return !value.isNull();
}

// --- points

void TPropertyStreamXML::writeCoordinates(const QString& name, std::uint8_t type, const std::int32_t* id,
    std::initializer_list<std::pair<const char*, double>> values)
{
    // A point at the origin, with an id of zero if it has one, is left out altogether unless
    // m_writeAll is set.
    bool any = m_writeAll || (id && *id != 0);
    for (const auto& [key, value] : values) {
        any = any || value != 0;
    }
    if (!any) {
        return;
    }
    TElement* element = addElement(name, type);
    QList<std::pair<QString, QString>> attributes;
    if (id && (m_writeAll || *id != 0)) {
        attributes.append({QStringLiteral("Id"), QString::number(*id)});
    }
    for (const auto& [key, value] : values) {
        // Zero coordinates are left out singly: the point (0, 2.5, 0) stores just Y, and the
        // reader takes the missing ones as 0.
        if (m_writeAll || value != 0) {
            // Integer points arrive as doubles, which hold any 32-bit integer exactly, so the cast
            // back loses nothing and the text has no fraction.
            attributes.append(
                {QLatin1String(key), type == psiPoint ? QString::number(std::int32_t(value)) : floatText(value)});
        }
    }
    // Puts the id and the coordinates before the Type that addElement has set.
    element->attributes = attributes + element->attributes;
}

// The outputs are zeroed before the lookup. Since a point of zeros may not be stored, false comes
// with the right coordinates in that case; a caller who needs to know whether the item was there
// has to look at the result.
bool TPropertyStreamXML::readCoordinates(
    const QString& name, std::int32_t* id, std::initializer_list<std::pair<const char*, double*>> values)
{
    if (id) {
        *id = 0;
    }
    for (const auto& [key, value] : values) {
        *value = 0;
    }
    const TElement* element = find(name);
    if (!element) {
        return false;
    }
    if (id) {
        *id = StrToIntDef(element->text(QLatin1StringView("Id")), 0);
    }
    for (const auto& [key, value] : values) {
        *value = floatValue(element->text(QLatin1StringView(key)), 0);
    }
    return true;
}

void TPropertyStreamXML::WritePoint2D(const QString& name, double x, double y)
{
    writeCoordinates(name, psiPoint2D, nullptr, {{"X", x}, {"Y", y}});
}

bool TPropertyStreamXML::ReadPoint2D(const QString& name, double& x, double& y)
{
    return readCoordinates(name, nullptr, {{"X", &x}, {"Y", &y}});
}

void TPropertyStreamXML::WritePoint3D(const QString& name, double x, double y, double z)
{
    writeCoordinates(name, psiPoint3D, nullptr, {{"X", x}, {"Y", y}, {"Z", z}});
}

bool TPropertyStreamXML::ReadPoint3D(const QString& name, double& x, double& y, double& z)
{
    return readCoordinates(name, nullptr, {{"X", &x}, {"Y", &y}, {"Z", &z}});
}

void TPropertyStreamXML::WritePointXYZM(const QString& name, double x, double y, double z, double m)
{
    writeCoordinates(name, psiPointXYZM, nullptr, {{"X", x}, {"Y", y}, {"Z", z}, {"M", m}});
}

bool TPropertyStreamXML::ReadPointXYZM(const QString& name, double& x, double& y, double& z, double& m)
{
    return readCoordinates(name, nullptr, {{"X", &x}, {"Y", &y}, {"Z", &z}, {"M", &m}});
}

void TPropertyStreamXML::WriteIdPoint2D(const QString& name, std::int32_t id, double x, double y)
{
    // The id is passed by address because null tells writeCoordinates that the point has none,
    // which differs from an id of 0.
    writeCoordinates(name, psiIdPoint2D, &id, {{"X", x}, {"Y", y}});
}

bool TPropertyStreamXML::ReadIdPoint2D(const QString& name, std::int32_t& id, double& x, double& y)
{
    return readCoordinates(name, &id, {{"X", &x}, {"Y", &y}});
}

void TPropertyStreamXML::WriteIdPoint3D(const QString& name, std::int32_t id, double x, double y, double z)
{
    writeCoordinates(name, psiIdPoint3D, &id, {{"X", x}, {"Y", y}, {"Z", z}});
}

bool TPropertyStreamXML::ReadIdPoint3D(const QString& name, std::int32_t& id, double& x, double& y, double& z)
{
    return readCoordinates(name, &id, {{"X", &x}, {"Y", &y}, {"Z", &z}});
}

void TPropertyStreamXML::WriteIdPointXYZM(const QString& name, std::int32_t id, double x, double y, double z, double m)
{
    writeCoordinates(name, psiIdPointXYZM, &id, {{"X", x}, {"Y", y}, {"Z", z}, {"M", m}});
}

bool TPropertyStreamXML::ReadIdPointXYZM(
    const QString& name, std::int32_t& id, double& x, double& y, double& z, double& m)
{
    return readCoordinates(name, &id, {{"X", &x}, {"Y", &y}, {"Z", &z}, {"M", &m}});
}

void TPropertyStreamXML::WritePoint(const QString& name, std::int32_t x, std::int32_t y)
{
    // Widened to double to share writeCoordinates; psiPoint makes it write them as integers again.
    writeCoordinates(name, psiPoint, nullptr, {{"X", double(x)}, {"Y", double(y)}});
}

bool TPropertyStreamXML::ReadPoint(const QString& name, std::int32_t& x, std::int32_t& y)
{
    // Zeroed first as in readCoordinates, which is not used here because it fills doubles.
    x = 0;
    y = 0;
    const TElement* element = find(name);
    if (!element) {
        return false;
    }
    x = StrToIntDef(element->text(QLatin1StringView("X")), 0);
    y = StrToIntDef(element->text(QLatin1StringView("Y")), 0);
    return true;
}

// --- rectangles and triples

void TPropertyStreamXML::WriteRect(const QString& name, const TRect& rect)
{
    // A rectangle of zeros is left out, and ReadRect gives zeros for an absent one.
    if (!m_writeAll && rect.Left == 0 && rect.Top == 0 && rect.Right == 0 && rect.Bottom == 0) {
        return;
    }
    TElement* element = addElement(name, 0);
    // A reversed rectangle keeps nothing but the mark: one with Left 5 and Right 3 comes back as
    // EmptyIntRect, not with its own numbers. Equal edges do not count as empty here.
    if (rect.Right < rect.Left || rect.Bottom < rect.Top) {
        element->set(QLatin1StringView("Empty"), QStringLiteral("True"));
        return;
    }
    const std::pair<const char*, std::int32_t> fields[]
        = {{"Left", rect.Left}, {"Right", rect.Right}, {"Top", rect.Top}, {"Bottom", rect.Bottom}};
    // Edges at 0 are left out: {0, 0, 100, 50} stores Right and Bottom.
    for (const auto& [key, value] : fields) {
        if (m_writeAll || value != 0) {
            element->set(QLatin1StringView(key), QString::number(value));
        }
    }
}

TRect TPropertyStreamXML::ReadRect(const QString& name)
{
    const TElement* element = find(name);
    if (!element) {
        return {0, 0, 0, 0};
    }
    if (element->has(QLatin1StringView("Data"))) {
        // A rectangle that came from a binary stream as its raw bytes.
        return TPropertyStream::ReadRect(name);
    }
    // The presence of the mark decides; its text is not looked at.
    if (element->has(QLatin1StringView("Empty"))) {
        return EmptyIntRect;
    }
    auto field = [&](const char* key) { return StrToIntDef(element->text(QLatin1StringView(key)), 0); };
    // Fields are found by name, so their order in the document does not matter, and a missing one
    // is 0.
    return {field("Left"), field("Top"), field("Right"), field("Bottom")};
}

void TPropertyStreamXML::WriteModelRect(const QString& name, const TModelRect& rect)
{
    if (!m_writeAll && rect.Left == 0 && rect.Top == 0 && rect.Right == 0 && rect.Bottom == 0) {
        return;
    }
    TElement* element = addElement(name, 0);
    // As for integer rectangles, the mark replaces the numbers, and reading gives EmptyModelRect.
    if (IsDoubleRectEmpty(rect)) {
        element->set(QLatin1StringView("Empty"), QStringLiteral("True"));
        return;
    }
    // In model rectangles y grows upwards, so Bottom goes into Ymin and Top into Ymax.
    // ReadModelRect has to keep the same pairing.
    const std::pair<const char*, double> fields[]
        = {{"Xmin", rect.Left}, {"Xmax", rect.Right}, {"Ymin", rect.Bottom}, {"Ymax", rect.Top}};
    for (const auto& [key, value] : fields) {
        if (m_writeAll || value != 0) {
            element->set(QLatin1StringView(key), floatText(value));
        }
    }
}

TModelRect TPropertyStreamXML::ReadModelRect(const QString& name)
{
    const TElement* element = find(name);
    if (!element) {
        return {0, 0, 0, 0};
    }
    // Raw bytes in Data are left to the base class, as in ReadRect.
    if (element->has(QLatin1StringView("Data"))) {
        return TPropertyStream::ReadModelRect(name);
    }
    if (element->has(QLatin1StringView("Empty"))) {
        return EmptyModelRect;
    }
    auto field = [&](const char* key) { return floatValue(element->text(QLatin1StringView(key)), 0); };
    TModelRect rect;
    rect.Left = field("Xmin");
    rect.Right = field("Xmax");
    rect.Bottom = field("Ymin");
    rect.Top = field("Ymax");
    return rect;
}

void TPropertyStreamXML::WritePointTriple(const QString& name, const TParallelogram& points)
{
    // Flattened in the order of the keys below, so one index serves both arrays: i = 3 is P1.Y
    // under "Y_1".
    const std::int32_t values[] = {points.P0.X, points.P0.Y, points.P1.X, points.P1.Y, points.P2.X, points.P2.Y};
    if (!m_writeAll && std::all_of(std::begin(values), std::end(values), [](std::int32_t v) { return v == 0; })) {
        return;
    }
    TElement* element = addElement(name, 0);
    // Comes after the test for zeros, so a triple of zeros is left out rather than marked as
    // empty.
    if (IsEmptyParallelogram(points)) {
        element->set(QLatin1StringView("Empty"), QStringLiteral("True"));
        return;
    }
    const char* keys[] = {"X_0", "Y_0", "X_1", "Y_1", "X_2", "Y_2"};
    for (int i = 0; i < 6; ++i) {
        if (m_writeAll || values[i] != 0) {
            element->set(QLatin1StringView(keys[i]), QString::number(values[i]));
        }
    }
}

TParallelogram TPropertyStreamXML::ReadPointTriple(const QString& name)
{
    const TElement* element = find(name);
    if (!element) {
        return {};
    }
    if (element->has(QLatin1StringView("Data"))) {
        return TPropertyStream::ReadPointTriple(name);
    }
    if (element->has(QLatin1StringView("Empty"))) {
        return EmptyParallelogram;
    }
    // Coordinates of 0 were left out when writing, so a missing one reads as 0.
    auto field = [&](const char* key) { return StrToIntDef(element->text(QLatin1StringView(key)), 0); };
    return {{field("X_0"), field("Y_0")}, {field("X_1"), field("Y_1")}, {field("X_2"), field("Y_2")}};
}

void TPropertyStreamXML::WriteModelPointTriple(const QString& name, const TDoubleParallelogram& points)
{
    // The same order and rules as in WritePointTriple, with the numbers written through floatText.
    const double values[] = {points.P0.X, points.P0.Y, points.P1.X, points.P1.Y, points.P2.X, points.P2.Y};
    if (!m_writeAll && std::all_of(std::begin(values), std::end(values), [](double v) { return v == 0; })) {
        return;
    }
    TElement* element = addElement(name, 0);
    if (IsEmptyDoubleParallelogram(points)) {
        element->set(QLatin1StringView("Empty"), QStringLiteral("True"));
        return;
    }
    const char* keys[] = {"X_0", "Y_0", "X_1", "Y_1", "X_2", "Y_2"};
    for (int i = 0; i < 6; ++i) {
        if (m_writeAll || values[i] != 0) {
            element->set(QLatin1StringView(keys[i]), floatText(values[i]));
        }
    }
}

TDoubleParallelogram TPropertyStreamXML::ReadModelPointTriple(const QString& name)
{
    const TElement* element = find(name);
    if (!element) {
        return {};
    }
    if (element->has(QLatin1StringView("Data"))) {
        return TPropertyStream::ReadModelPointTriple(name);
    }
    if (element->has(QLatin1StringView("Empty"))) {
        return EmptyDoubleParallelogram;
    }
    // A missing coordinate, or one that does not read as a number, gives 0.
    auto field = [&](const char* key) { return floatValue(element->text(QLatin1StringView(key)), 0); };
    return {{field("X_0"), field("Y_0")}, {field("X_1"), field("Y_1")}, {field("X_2"), field("Y_2")}};
}

// --- blocks

void TPropertyStreamXML::WriteBuffer(const QString& name, QByteArrayView data)
{
    // The element is added for an empty block too: it gets Data="" and no Size, and reads back as
    // a block of 0 bytes.
    TElement* element = addElement(name, psiBuffer);
    QList<std::pair<QString, QString>> attributes;
    // The presence of Size is what tells a reader which form Data is in: without it hex digits,
    // with it compressed base-51 text and the length after unpacking.
    if (data.size() <= HexLimit) {
        attributes.append({QStringLiteral("Data"), hexText(data)});
    } else {
        attributes.append({QStringLiteral("Size"), QString::number(data.size())});
        attributes.append({QStringLiteral("Data"), CompressToBase51(data)});
    }
    element->attributes = attributes + element->attributes;
}

namespace {

// The Size attribute when it is one the Data can hold, else -1: a caller sizes
// its buffer by it. EPropertyStreamXML beyond MaxInflatedItemSize.
std::int64_t storedSize(const QString& name, const QString* sizeText, const QString* data)
{
    if (!sizeText) {
        return -1;
    }
    const std::int64_t size = StrToInt64Def(*sizeText, -1);
    // A size beyond the limit is an error and not just an unusable value, so it throws where the
    // cases below give -1.
    if (size > MaxInflatedItemSize) {
        throw EPropertyStreamXML(QStringLiteral("Недопустимый размер данных элемента %1: %2").arg(name, *sizeText));
    }
    // A missing Data counts as 0 packed bytes, which still lets a Size of up to 64 through.
    // ReadBuffer and ReadPicture therefore test data themselves as well.
    const std::int64_t packed = data ? Base51DecodedSize(*data) : 0;
    // Rejects sizes the packed data could not produce before memory is taken for them: 10 packed
    // bytes allow 10 * 1032 + 64 = 10384 bytes at most. The 32-bit bound lets GetDataSize narrow
    // the result without loss.
    if (size < 0 || size > std::numeric_limits<std::int32_t>::max() || size > packed * MaxInflateRatio + 64) {
        return -1;
    }
    return size;
}

} // namespace

bool TPropertyStreamXML::ReadBuffer(const QString& name, void* buffer, std::int32_t size)
{
    const TElement* element = find(name);
    if (!element || size < 0) {
        return false;
    }
    const QString* data = element->attribute(QLatin1StringView("Data"));
    if (const QString* sizeText = element->attribute(QLatin1StringView("Size"))) {
        // The size asked for must be the stored one exactly. The -1 of an unusable Size cannot
        // match, because negative sizes were turned away above.
        if (storedSize(name, sizeText, data) != size || !data) {
            return false;
        }
        std::int64_t produced = 0;
        // Data that unpacks to fewer bytes than Size claims is refused, as the rest of the buffer
        // would be undefined.
        return DecompressFromBase51(*data, buffer, size, &produced) && produced == size;
    }
    if (!data || data->size() / 2 != size) {
        return false;
    }
    // Decoded aside, so a bad digit leaves the caller's buffer untouched.
    QByteArray bytes(size, Qt::Uninitialized);
    if (!hexBytes(*data, bytes.data(), size)) {
        return false;
    }
    std::memcpy(buffer, bytes.constData(), std::size_t(size));
    return true;
}

void TPropertyStreamXML::WritePicture(const QString& name, const TGraphic& graphic)
{
    // Drops the first letter of the class name, so TBitmap would be stored as Bitmap.
    const QString imageClass = graphic.ClassName().mid(1);
    if (graphic.Empty()) {
        // The Size of 0 written here makes ReadPicture give false, just as for a picture that was
        // left out.
        if (m_writeAll) {
            TElement* element = addElement(name, psiPicture);
            element->attributes
                = QList<std::pair<QString, QString>> {{QStringLiteral("ImageClass"), imageClass},
                      {QStringLiteral("Size"), QStringLiteral("0")}, {QStringLiteral("Data"), QString()}}
                + element->attributes;
        }
        return;
    }
    // Saved into memory first, because the length has to be known and the data compressed as a
    // whole. The element is added afterwards, so a picture that fails to save leaves nothing in
    // the document.
    QBuffer form;
    form.open(QIODevice::WriteOnly);
    graphic.SaveToStream(form);
    TElement* element = addElement(name, psiPicture);
    element->attributes = QList<std::pair<QString, QString>> {{QStringLiteral("ImageClass"), imageClass},
                              {QStringLiteral("Size"), QString::number(form.data().size())},
                              {QStringLiteral("Data"), CompressToBase51(form.data())}}
        + element->attributes;
}

bool TPropertyStreamXML::ReadPicture(const QString& name, TGraphic& graphic)
{
    const TElement* element = find(name);
    if (!element) {
        return false;
    }
    const QString* data = element->attribute(QLatin1StringView("Data"));
    const std::int64_t size = storedSize(name, element->attribute(QLatin1StringView("Size")), data);
    // Pictures have no hex form, so a missing Size is refused along with an empty or impossible
    // one. The caller's graphic is untouched in these cases.
    if (size <= 0 || !data) {
        return false;
    }
    QByteArray bytes(size, Qt::Uninitialized);
    std::int64_t produced = 0;
    if (!DecompressFromBase51(*data, bytes.data(), size, &produced) || produced != size) {
        return false;
    }
    QBuffer form(&bytes);
    form.open(QIODevice::ReadOnly);
    // The stored ImageClass is not consulted: the graphic passed in loads the bytes itself, so the
    // caller has to bring one of the right kind.
    graphic.LoadFromStream(form);
    return true;
}

// --- enumeration

bool TPropertyStreamXML::GetItemInfo(int index, std::uint8_t& itemType, QString& name)
{
    itemType = 0;
    name.clear();
    // Items are numbered in document order. Out of range, or after the last level is closed, the
    // outputs stay cleared and the result is false.
    if (!m_current || index < 0 || std::size_t(index) >= m_current->children.size()) {
        return false;
    }
    const TElement& element = *m_current->children[std::size_t(index)];
    // The name as stored, so "2D" is reported as "A2D". It can be passed back to the read methods,
    // as elementName leaves it unchanged.
    name = element.name;
    auto has = [&](const char* key) { return element.has(QLatin1StringView(key)); };
    const std::int32_t stored = StrToIntDef(element.text(QLatin1StringView("Type")), 0);
    // A known Type settles it. Otherwise the type is inferred from the attributes present, the
    // more telling ones first: a picture has Data too, so ImageClass has to be tested before it.
    if ((stored >= psiBuffer && stored <= psiInt64) || (stored >= psiGUID && stored <= psiWideString)) {
        itemType = std::uint8_t(stored);
    } else if (has("ImageClass")) {
        itemType = psiPicture;
    } else if (has("Data")) {
        itemType = psiBuffer;
    } else if (has("Id")) {
        // Goes from the largest point to the smallest. Since zero coordinates are left out, the
        // answer reflects what is stored: Id, X and Z give psiIdPoint3D, Id and X alone
        // psiIdPoint2D.
        itemType = has("M") ? psiIdPointXYZM : has("Z") ? psiIdPoint3D : psiIdPoint2D;
    } else if (has("M")) {
        itemType = psiPointXYZM;
    } else if (has("Z")) {
        itemType = psiPoint3D;
    } else if (has("Y") || has("Left") || has("Xmin")) {
        // Rectangles carry no type of their own and are reported as 2D points when Left or Xmin is
        // present.
        itemType = psiPoint2D;
    } else if (element.attributes.isEmpty()) {
        // Matches BeginSection, which adds an element without attributes.
        itemType = psiSection;
    } else if (has("Value")) {
        itemType = psiString;
    } else {
        // The element exists but its kind cannot be told; the result is still true.
        itemType = 255;
    }
    return true;
}

std::int32_t TPropertyStreamXML::GetDataSize(const QString& name)
{
    const TElement* element = find(name);
    if (!element) {
        return 0;
    }
    const QString* data = element->attribute(QLatin1StringView("Data"));
    if (const QString* sizeText = element->attribute(QLatin1StringView("Size"))) {
        const std::int64_t size = storedSize(name, sizeText, data);
        if (size >= 0) {
            return std::int32_t(size);
        }
        // A Size that is a number but more than the data could hold gives 0, while one that is
        // negative or unreadable is ignored and the digits of Data are counted below.
        if (StrToInt64Def(*sizeText, -1) >= 0) {
            return 0; // more than the data could hold
        }
    }
    if (data) {
        // Two hex digits make a byte: 32 digits are 16 bytes.
        return std::int32_t(data->size() / 2);
    }
    // An item without Data has no byte size in this format; 1 sets it apart from an absent item,
    // which gives 0.
    return 1;
}

bool TPropertyStreamXML::ItemExists(const QString& name)
{
    // An item left out because it equalled its default, or was zero, does not exist as far as this
    // is concerned.
    return find(name) != nullptr;
}

// ---------------------------------------------------------------------------
// Registration

const TPropertyStreamClass& PropertyStreamXMLClass()
{
    // Made at the first call and kept for the life of the program, so registering and
    // unregistering refer to the same object.
    static const TPropertyStreamClassOf<TPropertyStreamXML> cls;
    return cls;
}

void InitializePrpStrmsXML()
{
    RegisterPropertyStreamClass(PropertyStreamXMLClass());
}

void FinalizePrpStrmsXML()
{
    UnregisterPropertyStreamClass(PropertyStreamXMLClass());
}
