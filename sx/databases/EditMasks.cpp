/*
 * Takes edit masks apart, rebuilds them, translates them for QLineEdit and lays values into them,
 * and reads the sample lines that carry such masks. SplitEditMask comes first in each use of a
 * mask: it cuts off the save flag and the blank, and walkMask then turns the remaining characters
 * into places for QtInputMask and FormatMaskText, so both agree on what a mark means. Sample files
 * go from bytes to text to lines, with the size checked before decoding and the line count while
 * splitting; errors leave as EInvalidOperation.
 */
#include "sx/databases/EditMasks.h"

#include "platform/core/AnsiCodec.h"

#include <QFile>
#include <QIODevice>
#include <QStringDecoder>

namespace {

[[noreturn]] void RaiseInvalidMask()
{
    throw EInvalidOperation(QStringLiteral("Неверная маска"));
}

[[noreturn]] void RaiseSampleFileTooLarge()
{
    throw EInvalidOperation(QStringLiteral("Файл образцов масок слишком велик"));
}

// The classes of mask places.
enum class Place { Literal, Letter, LetterOrDigit, Any, Digit, DigitOrSign };

// One place of a mask. The literal character has a meaning only for Place::Literal, and required
// only for the other kinds; accepts does not look at it, so it matters just for the Qt
// translation.
struct MaskPlace
{
    Place place = Place::Literal;
    bool required = false;
    QChar literal;
};

enum class CaseMode { Keep, Upper, Lower };

// Walks the characters of a mask, telling each place (with the case mode
// in force) to Visit; case marks and "!" make no place.
template<class Visit> void walkMask(const QString& characters, Visit&& visit)
{
    // The mode lasts until the next case mark, so in ">LL<l" the first two places are visited with
    // Upper and the third with Lower.
    CaseMode mode = CaseMode::Keep;
    const qsizetype length = characters.size();
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = characters.at(i);
        MaskPlace place;
        switch (c.unicode()) {
        case '!':
            continue;
        case '>':
            mode = CaseMode::Upper;
            continue;
        case '<':
            // "<>" has to be recognised as a pair here; otherwise "<" would set Lower and the ">"
            // after it Upper, instead of ending the conversion.
            if (i + 1 < length && characters.at(i + 1) == QLatin1Char('>')) {
                ++i;
                mode = CaseMode::Keep;
            } else {
                mode = CaseMode::Lower;
            }
            continue;
        case '\\':
            // The character after "\" is taken without looking at its meaning, so "\0" is the
            // literal "0" and not a digit place. A "\" with nothing after it makes no place.
            if (i + 1 < length) {
                ++i;
                place.literal = characters.at(i);
            } else {
                continue;
            }
            break;
        case 'L':
        case 'l':
            place = {Place::Letter, c == QLatin1Char('L'), {}};
            break;
        case 'A':
        case 'a':
            place = {Place::LetterOrDigit, c == QLatin1Char('A'), {}};
            break;
        case 'C':
        case 'c':
            place = {Place::Any, c == QLatin1Char('C'), {}};
            break;
        case '0':
        case '9':
            place = {Place::Digit, c == QLatin1Char('0'), {}};
            break;
        case '#':
            place = {Place::DigitOrSign, false, {}};
            break;
        case '_':
            place.literal = QLatin1Char(' ');
            break;
        default:
            place.literal = c;
            break;
        }
        visit(place, mode);
    }
}

// Tells whether a typed character may stand in a place. Digits are compared by range, so only "0"
// to "9" pass, while isLetter and isLetterOrNumber take letters of any script. Literal places
// answer false; FormatMaskText deals with them before it asks.
bool accepts(Place place, QChar c)
{
    switch (place) {
    case Place::Letter:
        return c.isLetter();
    case Place::LetterOrDigit:
        return c.isLetterOrNumber();
    case Place::Any:
        return true;
    case Place::Digit:
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    case Place::DigitOrSign:
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') || c == QLatin1Char('-');
    case Place::Literal:
        break;
    }
    return false;
}

QChar qtPlaceChar(const MaskPlace& place)
{
    switch (place.place) {
    case Place::Letter:
        return QLatin1Char(place.required ? 'A' : 'a');
    case Place::LetterOrDigit:
        return QLatin1Char(place.required ? 'N' : 'n');
    case Place::Any:
        return QLatin1Char(place.required ? 'X' : 'x');
    case Place::Digit:
        return QLatin1Char(place.required ? '9' : '0');
    // "#" is optional in both notations, so there is no required form to choose.
    case Place::DigitOrSign:
        return QLatin1Char('#');
    case Place::Literal:
        break;
    }
    return {};
}

// Characters QLineEdit reads as places, marks or reserved: a literal of
// these needs its escape.
bool qtSpecial(QChar c)
{
    return QStringView(u"AaNnXx90Dd#HhBb><!\\[]{}").contains(c);
}

} // namespace

// Cuts a mask at its first unescaped ";" and reads the fields after it. "!00-00-00;1;_" gives the
// characters "!00-00-00" and the rest "1;_"; the next ";" is at 1 there, so the save field is "1"
// and the blank "_". Without any ";" the defaults of the parts stay and hasSaveField is false.
TEditMaskParts SplitEditMask(const QString& mask)
{
    TEditMaskParts parts;
    qsizetype i = 0;
    for (; i < mask.size(); ++i) {
        if (mask.at(i) == QLatin1Char('\\')) {
            // A "\\" at the very end escapes nothing and is no part of the mask.
            if (i + 1 == mask.size()) {
                parts.characters = mask.left(i);
                return parts;
            }
            // Steps over the escaped character, so that "\;" does not end the characters.
            ++i;
        } else if (mask.at(i) == QLatin1Char(';')) {
            break;
        }
    }
    parts.characters = mask.left(i);
    if (i >= mask.size()) {
        return parts;
    }
    const QString rest = mask.mid(i + 1);
    const qsizetype second = rest.indexOf(QLatin1Char(';'));
    const QString saveField = second < 0 ? rest : rest.left(second);
    parts.hasSaveField = true;
    // Only an exact "0" switches saving off; an empty field, as in "00;;*", still means save.
    parts.save = saveField != QLatin1String("0");
    // A mask that ends right after the second ";" keeps the default blank.
    if (second >= 0 && second + 1 < rest.size()) {
        parts.blank = rest.at(second + 1);
    }
    return parts;
}

QString BuildEditMask(const QString& characters, bool save, QChar blank)
{
    // A "\" at the very end escapes nothing; kept, it would escape the ";"
    // that follows and swallow the fields into the characters.
    qsizetype length = characters.size();
    // Walks by escape pairs, because the last character alone does not tell whether a "\" is
    // loose. A text ending in two of them holds a complete pair and is kept whole; with three, the
    // last one is dropped.
    for (qsizetype i = 0; i < characters.size(); ++i) {
        if (characters.at(i) == QLatin1Char('\\')) {
            if (i + 1 == characters.size()) {
                length = i;
            }
            ++i;
        }
    }
    return characters.left(length) + QLatin1Char(';') + QLatin1Char(save ? '1' : '0') + QLatin1Char(';') + blank;
}

QString WithoutSavedLiterals(const QString& mask)
{
    // Patching the third character from the end would index before a mask
    // of fewer than three characters and rewrite a literal of a mask without
    // its fields: the mask is rebuilt from its parts instead.
    if (mask.isEmpty()) {
        return mask;
    }
    const TEditMaskParts parts = SplitEditMask(mask);
    return BuildEditMask(parts.characters, false, parts.blank);
}

QString QtInputMask(const QString& mask)
{
    const TEditMaskParts parts = SplitEditMask(mask);
    if (parts.characters.isEmpty()) {
        return {};
    }
    QString result;
    // Room for the worst common case, an escape before each character, and for the ";" and the
    // blank at the end.
    result.reserve(parts.characters.size() * 2 + 2);
    // The case mode the result has announced so far. A mark is written only when a place needs
    // another mode, so ">LL<l" becomes ">AA<a" and a case mark with no place after it leaves no
    // trace. "!" is QLineEdit's mark for ending the conversion, unlike its meaning in the source
    // mask.
    CaseMode shown = CaseMode::Keep;
    walkMask(parts.characters, [&](const MaskPlace& place, CaseMode mode) {
        if (place.place == Place::Literal) {
            // QLineEdit ends its characters at the first ";", escaped or not.
            if (place.literal == QLatin1Char(';')) {
                return;
            }
            if (qtSpecial(place.literal)) {
                result += QLatin1Char('\\');
            }
            result += place.literal;
            return;
        }
        if (mode != shown) {
            result += mode == CaseMode::Upper ? QLatin1Char('>')
                : mode == CaseMode::Lower     ? QLatin1Char('<')
                                              : QLatin1Char('!');
            shown = mode;
        }
        result += qtPlaceChar(place);
    });
    result += QLatin1Char(';');
    result += parts.blank;
    return result;
}

// Walks the mask and the value side by side, with next as the position in the value. For the value
// "123456" the mask "!00-00-00;0;_" gives "12-34-56". With the flag "1" each "-" also uses up a
// character of the value, here the 3 and the 6, and the result is "12-45-__"; such a value should
// be passed with its literals or the mask through WithoutSavedLiterals.
QString FormatMaskText(const QString& mask, const QString& value)
{
    const TEditMaskParts parts = SplitEditMask(mask);
    QString result;
    result.reserve(parts.characters.size());
    qsizetype next = 0;
    walkMask(parts.characters, [&](const MaskPlace& place, CaseMode mode) {
        if (place.place == Place::Literal) {
            result += place.literal;
            // The value's character is passed over without comparing it; the mask's own literal is
            // what shows.
            if (parts.save && next < value.size()) {
                ++next;
            }
            return;
        }
        if (next >= value.size()) {
            result += parts.blank;
            return;
        }
        // The position moves on even when the character is then refused, so one bad character
        // blanks its own place and the later ones keep theirs.
        QChar c = value.at(next++);
        if (!accepts(place.place, c)) {
            result += parts.blank;
            return;
        }
        if (mode == CaseMode::Upper) {
            c = c.toUpper();
        } else if (mode == CaseMode::Lower) {
            c = c.toLower();
        }
        result += c;
    });
    return result;
}

// On false the mask argument is left untouched, so a caller must look at the result before using
// it.
bool SampleMask(const QString& line, QString& mask)
{
    const qsizetype first = line.indexOf(QLatin1Char('|'));
    if (first < 0) {
        return false;
    }
    const qsizetype second = line.indexOf(QLatin1Char('|'), first + 1);
    if (second < 0) {
        return false;
    }
    qsizetype start = second + 1;
    // Just one blank is skipped, the one of the " | " separator; any further blanks count as
    // characters of the mask.
    if (start < line.size() && line.at(start) == QLatin1Char(' ')) {
        ++start;
    }
    mask = line.mid(start);
    return true;
}

QString SampleDescription(const QString& line)
{
    const qsizetype first = line.indexOf(QLatin1Char('|'));
    QString text = first < 0 ? line : line.left(first);
    while (text.endsWith(QLatin1Char(' '))) {
        text.chop(1);
    }
    return text;
}

QString SampleInput(const QString& line)
{
    const qsizetype first = line.indexOf(QLatin1Char('|'));
    if (first < 0) {
        return {};
    }
    const qsizetype second = line.indexOf(QLatin1Char('|'), first + 1);
    // A line with a single "|" still yields its sample input, up to the end of the line.
    return (second < 0 ? line.mid(first + 1) : line.mid(first + 1, second - first - 1)).trimmed();
}

QStringList BuiltInMaskSamples()
{
    // Each entry has the form of a sample file line. A doubled "\" in this source is a single one
    // in the text, so the second mask reads "!\(999\)\-000-0000".
    static const char16_t* const samples[] = {
        u"Телефон местный, 7 цифр | 1234567 | !000-00-00;1;_",
        u"Телефон междугородный | 4951234567 | !\\(999\\)\\-000-0000;1;_",
        u"Телефон мобильный | 9161234567 | !000\\-000-0000;1;_",
        u"Телефон местный, 6 цифр | 123456 | !00-00-00;1;_",
        u"Почтовый индекс | 123456 | !000000;1;_",
        u"Дата | 311299 | !99/99/00;1;_",
        u"Время без секунд | 1345 | !90:00;1;_",
        u"Время полное | 134559 | !90:00:00;1;_",
        u"Время с миллисекундами | 134559123 | !90:00:00.000;1;_",
        u"Номер внутреннего паспорта | 4501123456 | !0000 000000;1;_",
        u"Номер заграничного паспорта | 511234567 | !00 № 0000000;1;_",
        u"ИНН (индивидуальный налоговый номер) | 50123456789 | !000 000 000 00;1;_",
        u"КПП (под причины постановки на учёт) | 770101001 | !000 000 000;1;_",
    };
    QStringList list;
    list.reserve(std::size(samples));
    for (const char16_t* sample : samples) {
        list << QString::fromUtf16(sample);
    }
    return list;
}

namespace {

QString decodeSampleText(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error too, so such bytes go to the
    // ANSI decoding below.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        // A byte-order mark left in place would become part of the first line's description.
        if (text.startsWith(QChar(0xFEFF))) {
            text.remove(0, 1);
        }
        return text;
    }
    return AnsiCodec::toUnicode(bytes);
}

// The lines as a string list reads them: CR, LF or CR LF end a line, and a
// break at the very end opens no empty line.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype length = text.size();
    while (start < length) {
        qsizetype end = start;
        while (end < length && text.at(end) != QLatin1Char('\n') && text.at(end) != QLatin1Char('\r')) {
            ++end;
        }
        // Checked before the line is added, so a text of exactly MaxMaskSampleLines lines passes
        // and one more raises the error.
        if (lines.size() >= MaxMaskSampleLines) {
            RaiseSampleFileTooLarge();
        }
        lines << text.mid(start, end - start);
        // Steps onto the LF of a CR LF pair; otherwise the pair would count as two breaks and put
        // an empty line between.
        if (end < length && text.at(end) == QLatin1Char('\r') && end + 1 < length
            && text.at(end + 1) == QLatin1Char('\n')) {
            ++end;
        }
        start = end + 1;
    }
    return lines;
}

} // namespace

QStringList ReadMaskSamples(QIODevice& device)
{
    // A file tells its size before anything is read; a stream is read one
    // byte past the bound at most.
    if (!device.isSequential() && device.size() - device.pos() > MaxMaskSampleFileSize) {
        RaiseSampleFileTooLarge();
    }
    // The one extra byte tells a stream that is too long from one that ends exactly at the bound.
    // The size is tested again afterwards for both kinds of device.
    const QByteArray bytes = device.isSequential() ? device.read(MaxMaskSampleFileSize + 1) : device.readAll();
    if (bytes.size() > MaxMaskSampleFileSize) {
        RaiseSampleFileTooLarge();
    }
    QStringList lines = splitLines(decodeSampleText(bytes));
    QStringList checked;
    checked.reserve(lines.size());
    QString mask;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        // The last line skips both checks, so SampleMask may still answer false for it when the
        // list is used. Because splitLines opens no line after a final break, this is the last
        // line with text even in a file that ends with a single break.
        if (i + 1 < lines.size()) {
            if (line.isEmpty()) {
                continue;
            }
            if (!SampleMask(line, mask)) {
                RaiseInvalidMask();
            }
        }
        checked << line;
    }
    return checked;
}

QStringList ReadMaskSamplesFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EInvalidOperation(QStringLiteral("Не удается открыть файл \"%1\"").arg(fileName));
    }
    return ReadMaskSamples(file);
}
