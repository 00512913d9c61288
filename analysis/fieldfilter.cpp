/*
 * Compiles a filter expression such as `frame.len > 8 && check.ok` into a Program and decides rows
 * with it. Parser reads one token ahead with next() and builds nodes by recursive descent (orExpr,
 * andExpr, unary, test), appending each node to the Program's flat vector after its operands, so
 * operands sit at earlier indices and the root is the last node added. While parsing it records
 * each decoded key named in Program::keys and the deepest DecodeDetail the tests need. Evaluator
 * gathers a row's occurrences of those keys once, then walks the nodes from the root with
 * three-valued logic, so decide() can answer yes, no or not yet known.
 */
#include "fieldfilter.h"

#include <QRegularExpression>
#include <QVarLengthArray>

#include <cmath>
#include <vector>

namespace {

// Where a field's value comes from.
enum class Source : quint8 { Number, Time, Length, Dir, CheckOk, Problem, Port, Decoded };
// Dir's type besides FieldInfo's: it takes tx and rx only.
constexpr int DirType = 3;

// And, Or and Not combine the nodes at indices a and b, and Not uses a only; every other op is a
// leaf that tests one field's occurrences.
enum class Op : quint8 { And, Or, Not, Present, Compare, In, Contains, Matches };
enum class Cmp : quint8 { Eq, Ne, Lt, Le, Gt, Ge };

// One value that a test compares with. Numbers are stored as a closed range: a single 5 gives
// number = upTo = 5, while `in {3..7}` gives number 3 and upTo 7, so equals() handles both the
// same way.
struct Value
{
    bool isText = false;
    double number = 0;
    double upTo = 0; // a range's end (number == upTo for a single value)
    QString text;
};

// One node of the compiled expression; nodes live in Program::nodes and refer to each other by
// index.
struct Node
{
    Op op = Op::Present;
    // Indices into Program::nodes of the operands, -1 when unused; operands are always added
    // before the node that names them.
    int a = -1;
    int b = -1;
    Source source = Source::Number;
    // A FieldInfo type, or DirType for dir; it decides what Present tests and which values the
    // parser accepts.
    int type = FieldInfo::Number;
    int key = -1; // into Program::keys, for Source::Decoded
    Cmp cmp = Cmp::Eq;
    // Holds one value for Compare, Contains and Matches, and one or more for In; it is empty for
    // Present and for the logical ops.
    QList<Value> values;
    // Compiled only for Matches, case-insensitive, at parse time so that rows do not recompile it.
    QRegularExpression re;
};

// One occurrence of a field in a row.
struct Occurrence
{
    const DecodedField *field = nullptr; // null: a frame fact
    double number = 0;
    // False when a text has no leading number; order comparisons then fail, though text equality
    // still works.
    bool hasNumber = false;
    bool truth = false;
    QString text;
};

// The leading number of a shown value: "17", "-2.5 V", "0x1F (31)".
bool leadingNumber(QStringView s, double *out)
{
    // Spaces around are ignored. Hex takes the digits after 0x up to the first non-hex character,
    // so "0x1F (31)" reads only 0x1F, giving 31. Otherwise an optional sign, then digits and dots,
    // must convert whole: "-2.5 V" gives -2.5, while "1.2.3" and "V" give false. A bare "0x" has
    // only two characters, goes the decimal way and reads 0.
    s = s.trimmed();
    if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        qsizetype n = 2;
        while (n < s.size() && (s[n].isDigit() || (s[n].toLower() >= u'a' && s[n].toLower() <= u'f')))
            ++n;
        bool ok = false;
        // "0xZ" leaves an empty run of digits, which does not convert, so the result is false.
        const qulonglong v = s.mid(2, n - 2).toULongLong(&ok, 16);
        if (ok)
            *out = double(v);
        return ok;
    }
    qsizetype n = 0;
    if (n < s.size() && (s[n] == u'-' || s[n] == u'+'))
        ++n;
    const qsizetype digits = n;
    while (n < s.size() && (s[n].isDigit() || s[n] == u'.'))
        ++n;
    if (n == digits)
        return false;
    bool ok = false;
    *out = s.first(n).toDouble(&ok);
    return ok;
}

// The QVariant types taken as numbers outright; Bool is handled before this check, and any other
// type falls back to its text.
bool isNumberType(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// Turns a decoded field into the forms the tests use. For bools and numbers the text stays the
// shown value, so contains and matches search what the user sees. Other raw values, or the shown
// value when raw is unset, give the text, plus its leading number if it has one.
Occurrence occurrenceOf(const DecodedField &f)
{
    Occurrence o;
    o.field = &f;
    if (f.raw.typeId() == QMetaType::Bool) {
        o.truth = f.raw.toBool();
        o.number = o.truth ? 1 : 0;
        o.hasNumber = true;
        o.text = f.value;
    } else if (isNumberType(f.raw)) {
        o.number = f.raw.toDouble();
        o.hasNumber = true;
        o.truth = o.number != 0;
        o.text = f.value;
    } else {
        o.text = f.raw.isValid() ? f.raw.toString() : f.value;
        o.hasNumber = leadingNumber(o.text, &o.number);
        const QString t = o.text.trimmed().toLower();
        // Text truth: empty, "0", "false" and "no", in any case and with any spaces around, are
        // false and anything else is true, so "No" is false and "off" is true.
        o.truth = !t.isEmpty() && t != QLatin1String("0") && t != QLatin1String("false") && t != QLatin1String("no");
    }
    return o;
}

} // namespace

// A compiled expression, shared by copies of a FieldFilter. keys lists each decoded key the
// expression names once, in order of first mention, and a Decoded node's key indexes it; detail
// stays unset when only plain frame facts are tested.
struct FieldFilter::Program
{
    QString text;
    std::vector<Node> nodes;
    int root = -1;
    QStringList keys;
    std::optional<DecodeDetail> detail;
};

namespace {

using Program = FieldFilter::Program;
// A row's occurrences of each decoded key the program names.
using Gathered = QVarLengthArray<QVarLengthArray<Occurrence, 4>, 8>;

// Walks the whole decode tree depth-first and appends an occurrence to slot k for every field
// whose key equals keys[k] exactly, so a key that repeats yields several occurrences. A field
// without a key is not matched, but its children are still searched.
void gather(const QList<DecodedField> &fields, const QStringList &keys, Gathered &out)
{
    for (const DecodedField &f : fields) {
        if (!f.key.isEmpty()) {
            for (qsizetype k = 0; k < keys.size(); ++k) {
                if (keys[k] == f.key)
                    out[k].append(occurrenceOf(f));
            }
        }
        if (!f.children.isEmpty())
            gather(f.children, keys, out);
    }
}

class Evaluator
{
public:
    Evaluator(const Program &p, const FilterRow &row)
        : m_p(p)
        , m_row(row)
    {
        // Gathering is skipped when no decoded field is named; m_gathered is sized to keys first,
        // so each Decoded node's key is a valid slot.
        if (!p.keys.isEmpty()) {
            m_gathered.resize(p.keys.size());
            gather(row.decoded.fields, p.keys, m_gathered);
        }
    }

    // Three-valued: a test of what the row does not know yet is unknown,
    // and so is what depends on it.
    enum Answer : quint8 { No, Yes, Unknown };

    // Evaluates node n, recursing into its operands. And stops at the first No and Or at the first
    // Yes, so Unknown && No is No and Unknown || Yes is Yes, while Yes && Unknown stays Unknown.
    Answer eval(int n) const
    {
        const Node &node = m_p.nodes[size_t(n)];
        switch (node.op) {
        case Op::And: {
            const Answer a = eval(node.a);
            if (a == No)
                return No;
            const Answer b = eval(node.b);
            return b == No ? No : a == Yes && b == Yes ? Yes : Unknown;
        }
        case Op::Or: {
            const Answer a = eval(node.a);
            if (a == Yes)
                return Yes;
            const Answer b = eval(node.b);
            return b == Yes ? Yes : a == No && b == No ? No : Unknown;
        }
        case Op::Not: {
            const Answer a = eval(node.a);
            // Not keeps Unknown as Unknown, so a row not yet decided does not flip to a match.
            return a == Unknown ? Unknown : a == Yes ? No : Yes;
        }
        default:
            break;
        }
        // A leaf on a data row is Unknown while the row's known level is below what its source
        // needs: with only facts known, check.ok waits for the verdict. Rows without data are
        // tested at once.
        if (m_row.data && m_row.known < needs(node.source))
            return Unknown;
        return test(node) ? Yes : No;
    }

private:
    // The level a row must have reached before a source can be tested: the verdict for check.ok,
    // the problem text for frame.problem, the decoded fields for keys, and plain facts for the
    // rest.
    static FilterRow::Known needs(Source source)
    {
        switch (source) {
        case Source::CheckOk:
            return FilterRow::Verdict;
        case Source::Problem:
            return FilterRow::Problem;
        case Source::Decoded:
            return FilterRow::Fields;
        default:
            return FilterRow::Facts;
        }
    }

    // Each leaf passes when any occurrence passes, so an empty list fails every test, Present
    // included. != is the exception: it needs at least one occurrence and none that equal, so a
    // key seen as 3 and as 5 fails `x != 3` and passes `x == 3`.
    bool test(const Node &node) const
    {
        QVarLengthArray<Occurrence, 4> own;
        const QVarLengthArray<Occurrence, 4> &occ = occurrences(node, own);
        if (node.op == Op::Compare && node.cmp == Cmp::Ne) {
            if (occ.isEmpty())
                return false;
            for (const Occurrence &o : occ) {
                if (equals(o, node.values.front()))
                    return false;
            }
            return true;
        }
        for (const Occurrence &o : occ) {
            if (test(node, o))
                return true;
        }
        return false;
    }

    // Decoded keys come from the list gathered for the row. A frame fact is built into one
    // occurrence in the caller's own buffer, which must outlive the returned reference. dir,
    // check.ok and frame.problem are absent on rows without data, and port is absent on rows with
    // no port name, so their tests fail there.
    const QVarLengthArray<Occurrence, 4> &occurrences(const Node &node, QVarLengthArray<Occurrence, 4> &own) const
    {
        if (node.source == Source::Decoded)
            return m_gathered[node.key];
        Occurrence o;
        o.hasNumber = true;
        switch (node.source) {
        case Source::Number:
            o.number = double(m_row.number);
            break;
        case Source::Time:
            o.number = m_row.time;
            break;
        case Source::Length:
            o.number = double(m_row.length);
            break;
        case Source::Dir:
            if (!m_row.data)
                return own;
            // 1 for sent, matching the parser's tx = 1 and rx = 0.
            o.number = m_row.sent ? 1 : 0;
            break;
        case Source::CheckOk:
            if (!m_row.data)
                return own;
            o.truth = !m_row.failed;
            o.number = o.truth ? 1 : 0;
            break;
        case Source::Problem:
            if (!m_row.data)
                return own;
            o.hasNumber = false;
            o.text = m_row.problem;
            break;
        case Source::Port:
            if (m_row.port.isEmpty())
                return own;
            o.hasNumber = false;
            o.text = m_row.port;
            o.truth = true;
            break;
        case Source::Decoded:
            break;
        }
        own.append(o);
        return own;
    }

    // Text compares exactly, with case. A number matches when it lies in the value's closed range,
    // and an occurrence without a number never matches a numeric value.
    static bool equals(const Occurrence &o, const Value &v)
    {
        if (v.isText)
            return o.text == v.text;
        return o.hasNumber && o.number >= v.number && o.number <= v.upTo;
    }

    // The per-occurrence test for every leaf op except !=.
    static bool test(const Node &node, const Occurrence &o)
    {
        switch (node.op) {
        // Present needs a truth field to be true and a text field to have some text; numbers and
        // dir only need to exist.
        case Op::Present:
            if (node.type == FieldInfo::Truth)
                return o.truth;
            if (node.type == FieldInfo::Text)
                return !o.text.isEmpty();
            return true;
        case Op::In:
            for (const Value &v : node.values) {
                if (equals(o, v))
                    return true;
            }
            return false;
        case Op::Contains:
            // contains is case-sensitive, unlike matches, whose pattern was compiled
            // case-insensitive.
            return o.text.contains(node.values.front().text);
        case Op::Matches:
            return node.re.match(o.text).hasMatch();
        case Op::Compare: {
            const Value &v = node.values.front();
            if (node.cmp == Cmp::Eq)
                return equals(o, v);
            // Order comparisons apply only to occurrences that have a number.
            if (!o.hasNumber)
                return false;
            switch (node.cmp) {
            case Cmp::Lt:
                return o.number < v.number;
            case Cmp::Le:
                return o.number <= v.number;
            case Cmp::Gt:
                return o.number > v.number;
            case Cmp::Ge:
                return o.number >= v.number;
            default:
                return false;
            }
        }
        default:
            return false;
        }
    }

    const Program &m_p;
    const FilterRow &m_row;
    Gathered m_gathered;
};

// The tokens of an expression.
struct Token
{
    // For a String token, text holds the content with its escapes resolved; for other kinds it
    // holds the source characters as written.
    enum Kind : quint8 { End, Word, Number, String, Symbol, Bad };
    Kind kind = End;
    int at = 0; // 0-based
    QString text;
    double number = 0;
};

// Turns text into nodes of the Program it was given, reading one token ahead in m_tok. Each
// node-building method returns the new node's index, or -1 after fail() has recorded why; -1 is
// passed straight up, so one failure ends the parse.
class Parser
{
public:
    Parser(const QString &text, const QList<FieldInfo> &known, Program &program)
        : m_text(text)
        , m_known(known)
        , m_p(program)
    {}

    // Returns false with m_errorAt and m_error set.
    bool run()
    {
        // next() reads the first token before any rule looks at m_tok.
        if (!next())
            return false;
        m_p.root = orExpr();
        if (m_p.root < 0)
            return false;
        // Whatever orExpr left unread, such as a second test with no && between, is an error.
        if (m_tok.kind != Token::End)
            return fail(m_tok.at, QStringLiteral("unexpected '%1': && or || expected").arg(m_tok.text));
        return true;
    }

    int errorAt() const { return m_errorAt; }
    const QString &error() const { return m_error; }

private:
    bool fail(int at, const QString &why)
    {
        // Only the first failure is kept: callers return through several levels after it, and a
        // later call must not overwrite its column and message.
        if (m_error.isEmpty()) {
            m_errorAt = at;
            m_error = why;
        }
        return false;
    }

    int refuse(int at, const QString &why)
    {
        fail(at, why);
        return -1;
    }

    bool isWord(const char *w) const { return m_tok.kind == Token::Word && m_tok.text == QLatin1String(w); }
    bool isSymbol(const char *s) const { return m_tok.kind == Token::Symbol && m_tok.text == QLatin1String(s); }

    static bool wordStart(QChar c) { return c.isLetter() || c == u'_'; }
    static bool wordChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'.'; }
    // Some keys are spelt with a hyphen (nmea.semi-major_axis_error): one
    // followed by a letter goes on a word, where a minus could not stand.
    bool wordGoesOn(qsizetype at) const
    {
        // A dot goes on unless a second dot follows, so `a..b` splits before the range. A hyphen
        // goes on only before a letter or underscore: `x-1` lexes as x, -, 1, while `semi-major`
        // stays one word.
        const qsizetype n = m_text.size();
        const QChar c = m_text[at];
        if (c == u'.')
            return !(at + 1 < n && m_text[at + 1] == u'.');
        if (c == u'-')
            return at + 1 < n && (m_text[at + 1].isLetter() || m_text[at + 1] == u'_');
        return wordChar(c);
    }

    bool next()
    {
        // Skips spaces and leaves m_tok as the next token; at the end of the text it is an End
        // token placed at the text's length. Returns false only after fail().
        const qsizetype n = m_text.size();
        while (m_pos < n && m_text[m_pos].isSpace())
            ++m_pos;
        m_tok = Token();
        m_tok.at = int(m_pos);
        if (m_pos >= n)
            return true;
        const QChar c = m_text[m_pos];
        if (wordStart(c)) {
            qsizetype end = m_pos + 1;
            while (end < n && wordGoesOn(end))
                ++end;
            m_tok.kind = Token::Word;
            m_tok.text = m_text.mid(m_pos, end - m_pos);
            m_pos = end;
            return true;
        }
        if (c.isDigit())
            return number();
        if (c == u'"')
            return string();
        // Two-character symbols come first, so `<=` is not read as `<` and then `=`.
        static const char *const symbols[]
            = {"==", "!=", "<=", ">=", "&&", "||", "..", "<", ">", "!", "(", ")", "{", "}", ",", "-", "="};
        for (const char *s : symbols) {
            const QLatin1String sym(s);
            if (QStringView(m_text).sliced(m_pos).startsWith(sym)) {
                m_tok.kind = Token::Symbol;
                m_tok.text = sym;
                m_pos += sym.size();
                // A lone = is still read as a token so that the error can point at it and say that
                // == compares.
                if (m_tok.text == u"=")
                    return fail(m_tok.at, QStringLiteral("'=' is no operator: == compares"));
                return true;
            }
        }
        return fail(m_tok.at, QStringLiteral("unexpected '%1'").arg(c));
    }

    bool number()
    {
        const qsizetype n = m_text.size();
        qsizetype end = m_pos;
        bool ok = false;
        // Hex takes every letter and digit after 0x, so `0x1G` becomes one token that fails as not
        // a number instead of splitting.
        if (m_text[m_pos] == u'0' && m_pos + 1 < n && (m_text[m_pos + 1] == u'x' || m_text[m_pos + 1] == u'X')) {
            end = m_pos + 2;
            while (end < n && m_text[end].isLetterOrNumber())
                ++end;
            m_tok.number = double(QStringView(m_text).mid(m_pos + 2, end - m_pos - 2).toULongLong(&ok, 16));
        } else {
            while (end < n && m_text[end].isDigit())
                ++end;
            // A fraction, but not a range's "..".
            if (end + 1 < n && m_text[end] == u'.' && m_text[end + 1].isDigit()) {
                ++end;
                while (end < n && m_text[end].isDigit())
                    ++end;
            }
            // A decimal number must end at a non-word character or at a dot, where a range `..`
            // starts: `1..5` ends after the 1. Otherwise, as in `12ab`, the whole word is taken so
            // that the error shows it.
            ok = end >= n || !wordChar(m_text[end]) || m_text[end] == u'.';
            if (ok)
                m_tok.number = QStringView(m_text).mid(m_pos, end - m_pos).toDouble(&ok);
            else
                while (end < n && wordChar(m_text[end]))
                    ++end;
        }
        m_tok.kind = Token::Number;
        m_tok.text = m_text.mid(m_pos, end - m_pos);
        m_pos = end;
        if (!ok)
            return fail(m_tok.at, QStringLiteral("'%1' is not a number").arg(m_tok.text));
        return true;
    }

    // Reads a quoted text starting at the quote at m_pos, resolving escapes for quote, backslash,
    // n, r, t, and x followed by two hex digits; any other escape is refused. With no closing
    // quote, the error points at the opening one.
    bool string()
    {
        const qsizetype n = m_text.size();
        qsizetype at = m_pos + 1;
        QString out;
        while (at < n && m_text[at] != u'"') {
            QChar c = m_text[at];
            if (c == u'\\') {
                // A backslash as the last character ends the loop, and the text then fails as not
                // closed.
                if (at + 1 >= n)
                    break;
                const QChar e = m_text[at + 1];
                at += 2;
                switch (e.unicode()) {
                case '"':
                case '\\':
                    out.append(e);
                    break;
                case 'n':
                    out.append(u'\n');
                    break;
                case 'r':
                    out.append(u'\r');
                    break;
                case 't':
                    out.append(u'\t');
                    break;
                case 'x': {
                    bool ok = false;
                    const int v = at + 2 <= n ? QStringView(m_text).mid(at, 2).toInt(&ok, 16) : 0;
                    if (!ok)
                        return fail(int(at - 2), QStringLiteral("\\x takes two hex digits"));
                    out.append(QChar(v));
                    at += 2;
                    break;
                }
                default:
                    return fail(int(at - 2), QStringLiteral("unknown escape '\\%1'").arg(e));
                }
                continue;
            }
            out.append(c);
            ++at;
        }
        if (at >= n)
            return fail(int(m_pos), QStringLiteral("text not closed: \" expected"));
        m_tok.kind = Token::String;
        m_tok.text = out;
        m_pos = at + 1;
        return true;
    }

    // Appends a node and returns its index; indices stay valid as the vector grows, where pointers
    // would not.
    int add(Node node)
    {
        m_p.nodes.push_back(std::move(node));
        return int(m_p.nodes.size() - 1);
    }

    int binary(Op op, int a, int b)
    {
        Node node;
        node.op = op;
        node.a = a;
        node.b = b;
        return add(std::move(node));
    }

    // || binds looser than &&, and both group to the left: `a || b && c` is a || (b && c), and `a
    // || b || c` is (a || b) || c. The words or and and work the same way.
    int orExpr()
    {
        int left = andExpr();
        while (left >= 0 && (isSymbol("||") || isWord("or"))) {
            if (!next())
                return -1;
            const int right = andExpr();
            left = right < 0 ? -1 : binary(Op::Or, left, right);
        }
        return left;
    }

    int andExpr()
    {
        int left = unary();
        while (left >= 0 && (isSymbol("&&") || isWord("and"))) {
            if (!next())
                return -1;
            const int right = unary();
            left = right < 0 ? -1 : binary(Op::And, left, right);
        }
        return left;
    }

    // ! and not apply to the next unary, so `!!x` and `not (a || b)` both parse; a parenthesis
    // restarts at orExpr. The error for a missing ) gives the 1-based column of its (.
    int unary()
    {
        if (isSymbol("!") || isWord("not")) {
            if (!next())
                return -1;
            const int inner = unary();
            return inner < 0 ? -1 : binary(Op::Not, inner, -1);
        }
        if (isSymbol("(")) {
            const int open = m_tok.at;
            if (!next())
                return -1;
            const int inner = orExpr();
            if (inner < 0)
                return -1;
            if (!isSymbol(")"))
                return refuse(m_tok.at, m_tok.kind == Token::End
                                            ? QStringLiteral("')' expected for the '(' at column %1").arg(open + 1)
                                            : QStringLiteral("')' expected, not '%1'").arg(m_tok.text));
            return next() ? inner : -1;
        }
        return test();
    }

    // Sets the node's source and type from the field named by the current
    // token; false when there is none.
    bool field(Node &node)
    {
        if (m_tok.kind != Token::Word) {
            fail(m_tok.at, m_tok.kind == Token::End
                               ? QStringLiteral("a field name expected at the end")
                               : QStringLiteral("a field name expected, not '%1'").arg(m_tok.text));
            return false;
        }
        const QString &name = m_tok.text;
        static const struct
        {
            const char *name;
            Source source;
            int type;
        } frame[] = {
            {"frame.number", Source::Number, FieldInfo::Number},
            {"frame.time", Source::Time, FieldInfo::Number},
            {"frame.len", Source::Length, FieldInfo::Number},
            {"dir", Source::Dir, DirType},
            {"check.ok", Source::CheckOk, FieldInfo::Truth},
            {"frame.problem", Source::Problem, FieldInfo::Text},
            {"port", Source::Port, FieldInfo::Text},
        };
        // Frame facts are tried first, so they keep their name even when a decoder also reports a
        // key of that name.
        for (const auto &f : frame) {
            if (name == QLatin1String(f.name)) {
                node.source = f.source;
                node.type = f.type;
                // check.ok and frame.problem need at least the verdict, which raises the detail
                // the filter asks for.
                if (f.source == Source::CheckOk || f.source == Source::Problem)
                    m_p.detail = deeperDetail(m_p.detail, DecodeDetail::Verdict);
                return true;
            }
        }
        // Decoded keys must match a known field exactly; each is stored in keys once, and every
        // node naming it shares its slot.
        for (const FieldInfo &info : m_known) {
            if (info.key == name) {
                node.source = Source::Decoded;
                node.type = info.type;
                node.key = int(m_p.keys.indexOf(name));
                if (node.key < 0) {
                    node.key = int(m_p.keys.size());
                    m_p.keys.append(name);
                }
                m_p.detail = deeperDetail(m_p.detail, DecodeDetail::Fields);
                return true;
            }
        }
        fail(m_tok.at, QStringLiteral("unknown field '%1'").arg(name));
        return false;
    }

    // The value the current token gives a field of `type`.
    bool value(int type, const QString &fieldName, Value *out)
    {
        // Parses one value and moves past it. dir takes only tx or rx, truth fields also take true
        // or false, and a leading - may stand apart from its number (`- 5`). Numbers go only to
        // number and truth fields, and quoted text only to text fields; a bare word is refused
        // with a hint to quote it.
        const int at = m_tok.at;
        if (type == DirType) {
            if (isWord("tx") || isWord("rx")) {
                out->number = out->upTo = isWord("tx") ? 1 : 0;
                return next();
            }
            return fail(at, QStringLiteral("dir is tx or rx"));
        }
        if (type == FieldInfo::Truth && (isWord("true") || isWord("false"))) {
            out->number = out->upTo = isWord("true") ? 1 : 0;
            return next();
        }
        bool negative = false;
        if (isSymbol("-")) {
            negative = true;
            if (!next())
                return false;
        }
        if (m_tok.kind == Token::Number) {
            if (type == FieldInfo::Text)
                return fail(at, QStringLiteral("'%1' is text: compare it with \"text\"").arg(fieldName));
            out->number = out->upTo = negative ? -m_tok.number : m_tok.number;
            return next();
        }
        if (negative)
            return fail(m_tok.at, QStringLiteral("a number expected after '-'"));
        if (m_tok.kind == Token::String) {
            if (type != FieldInfo::Text)
                return fail(at, QStringLiteral("'%1' is a %2: compare it with a number")
                                    .arg(fieldName, type == FieldInfo::Truth ? QStringLiteral("truth")
                                                                             : QStringLiteral("number")));
            out->isText = true;
            out->text = m_tok.text;
            return next();
        }
        if (m_tok.kind == Token::Word)
            return fail(at, QStringLiteral("'%1' is not a value (text goes in quotes: \"%1\")").arg(m_tok.text));
        return fail(at, m_tok.kind == Token::End ? QStringLiteral("a value expected at the end")
                                                 : QStringLiteral("a value expected, not '%1'").arg(m_tok.text));
    }

    // Reads one leaf: a field, then a comparison, in, contains or matches, or nothing at all for
    // Present.
    int test()
    {
        Node node;
        if (!field(node))
            return -1;
        // The name is copied before next() replaces the token it comes from.
        const QString name = m_tok.text;
        if (!next())
            return -1;
        static const struct
        {
            const char *symbol;
            const char *word;
            Cmp cmp;
        } comparisons[] = {
            {"==", "eq", Cmp::Eq}, {"!=", "ne", Cmp::Ne}, {"<", "lt", Cmp::Lt},
            {"<=", "le", Cmp::Le}, {">", "gt", Cmp::Gt},  {">=", "ge", Cmp::Ge},
        };
        for (const auto &c : comparisons) {
            if (!isSymbol(c.symbol) && !isWord(c.word))
                continue;
            const int at = m_tok.at;
            node.op = Op::Compare;
            node.cmp = c.cmp;
            // Only number fields have an order; == and != work on any type.
            if (c.cmp != Cmp::Eq && c.cmp != Cmp::Ne && node.type != FieldInfo::Number)
                return refuse(at, QStringLiteral("'%1' is not a number: it has no order for %2").arg(name, m_tok.text));
            Value v;
            if (!next() || !value(node.type, name, &v))
                return -1;
            node.values.append(v);
            return add(std::move(node));
        }
        if (isWord("in"))
            return set(std::move(node), name);
        if (isWord("contains") || isWord("matches")) {
            const bool contains = isWord("contains");
            // dir, truth fields and the frame's numbers have no text to search; decoded number
            // fields do, through their shown value.
            if (node.type == DirType || node.type == FieldInfo::Truth
                || (node.source != Source::Decoded && node.type == FieldInfo::Number))
                return refuse(m_tok.at, QStringLiteral("'%1' has no text to search").arg(name));
            if (!next())
                return -1;
            if (m_tok.kind != Token::String)
                return refuse(m_tok.at, QStringLiteral("\"text\" expected after %1")
                                            .arg(contains ? QStringLiteral("contains") : QStringLiteral("matches")));
            node.op = contains ? Op::Contains : Op::Matches;
            // A number field's shown text is only in the full decode.
            if (node.source == Source::Decoded && node.type == FieldInfo::Number)
                m_p.detail = DecodeDetail::Full;
            Value v;
            v.isText = true;
            v.text = m_tok.text;
            node.values.append(v);
            if (!contains) {
                node.re = QRegularExpression(m_tok.text, QRegularExpression::CaseInsensitiveOption
                                                             | QRegularExpression::DontCaptureOption);
                // The error column adds 1 for the opening quote to the pattern's own error offset.
                if (!node.re.isValid())
                    return refuse(m_tok.at + 1 + int(node.re.patternErrorOffset()),
                                  QStringLiteral("bad regular expression: %1").arg(node.re.errorString()));
                node.re.optimize();
            }
            return next() ? add(std::move(node)) : -1;
        }
        // A field with no operator after it becomes a Present test.
        node.op = Op::Present;
        return add(std::move(node));
    }

    // Reads `in {v, a..b, ...}` into one In node whose values are single numbers, texts or numeric
    // ranges: `frame.len in {1..4, 8}` stores [1,4] and [8,8]. An empty set and a trailing comma
    // both fail, because value() is called where } stands.
    int set(Node node, const QString &name)
    {
        node.op = Op::In;
        if (!next())
            return -1;
        if (!isSymbol("{"))
            return refuse(m_tok.at, QStringLiteral("'{' expected after in"));
        if (!next())
            return -1;
        while (true) {
            Value v;
            const int at = m_tok.at;
            if (!value(node.type, name, &v))
                return -1;
            if (isSymbol("..")) {
                if (v.isText || node.type != FieldInfo::Number)
                    return refuse(m_tok.at, QStringLiteral("a range needs numbers"));
                Value end;
                if (!next() || !value(node.type, name, &end))
                    return -1;
                // A range may be one number long (`3..3`) but may not be reversed.
                if (end.number < v.number)
                    return refuse(at, QStringLiteral("the range ends before it starts"));
                v.upTo = end.number;
            }
            node.values.append(v);
            if (isSymbol("}"))
                break;
            if (!isSymbol(","))
                return refuse(m_tok.at, m_tok.kind == Token::End
                                            ? QStringLiteral("'}' expected at the end")
                                            : QStringLiteral("',' or '}' expected, not '%1'").arg(m_tok.text));
            if (!next())
                return -1;
        }
        return next() ? add(std::move(node)) : -1;
    }

    // m_text and m_known are references, so the parser must not outlive what parse() passes it.
    const QString &m_text;
    const QList<FieldInfo> &m_known;
    Program &m_p;
    // Position of the next unread character; m_tok already holds the token before it.
    qsizetype m_pos = 0;
    Token m_tok;
    int m_errorAt = 0;
    QString m_error;
};

} // namespace

FieldFilter::FieldFilter() = default;
FieldFilter::~FieldFilter() = default;
FieldFilter::FieldFilter(const FieldFilter &) = default;
FieldFilter &FieldFilter::operator=(const FieldFilter &) = default;

// Blank text returns the default result, whose filter has no program and so passes every row. On a
// parse error, column is made 1-based and the program is dropped.
FieldFilterParse FieldFilter::parse(const QString &text, const QList<FieldInfo> &known)
{
    FieldFilterParse out;
    if (text.trimmed().isEmpty())
        return out;
    auto program = std::make_shared<Program>();
    program->text = text;
    Parser parser(text, known, *program);
    if (!parser.run()) {
        out.column = parser.errorAt() + 1;
        out.error = parser.error();
        return out;
    }
    out.filter.m_program = std::move(program);
    return out;
}

// Frame facts with their help text, named as in the parser's table.
QList<FieldInfo> FieldFilter::frameFields()
{
    return {
        {QStringLiteral("frame.number"), FieldInfo::Number, QStringLiteral("the row's number among all rows, from 1")},
        {QStringLiteral("frame.time"), FieldInfo::Number, QStringLiteral("seconds since the start")},
        {QStringLiteral("frame.len"), FieldInfo::Number, QStringLiteral("bytes on the line")},
        {QStringLiteral("dir"), FieldInfo::Text, QStringLiteral("tx (sent) or rx (received)")},
        {QStringLiteral("check.ok"), FieldInfo::Truth, QStringLiteral("the frame's checks and decode passed")},
        {QStringLiteral("frame.problem"), FieldInfo::Text,
         QStringLiteral("why the frame failed; \"\" when it did not")},
        {QStringLiteral("port"), FieldInfo::Text, QStringLiteral("the name of the tapped port the row is of")},
    };
}

QString FieldFilter::text() const
{
    return m_program ? m_program->text : QString();
}

std::optional<DecodeDetail> FieldFilter::detail() const
{
    return m_program ? m_program->detail : std::nullopt;
}

// With no program, every row passes. Otherwise a fresh Evaluator gathers the row's occurrences and
// answers; Unknown becomes nullopt, so callers can wait for the row to be decoded further.
std::optional<bool> FieldFilter::decide(const FilterRow &row) const
{
    if (!m_program)
        return true;
    const Evaluator::Answer a = Evaluator(*m_program, row).eval(m_program->root);
    return a == Evaluator::Unknown ? std::nullopt : std::optional<bool>(a == Evaluator::Yes);
}

bool FieldFilter::matches(const FilterRow &row) const
{
    // A row not yet decided counts as no match.
    return decide(row).value_or(false);
}

QString FieldFilterParse::message() const
{
    // Gives, for example, "column 5: unknown field 'x'", and is empty when ok() holds.
    return ok() ? QString() : QStringLiteral("column %1: %2").arg(column).arg(error);
}

// Combines two detail needs into the one that covers both. An unset need yields to the other, and
// an equal need or Verdict keeps the deeper side, so (Fields, Verdict) and (Verdict, Fields) both
// give Fields. Two different needs beyond Verdict give Full.
std::optional<DecodeDetail> deeperDetail(std::optional<DecodeDetail> a, std::optional<DecodeDetail> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    // Verdict is the lightest, and each of the others holds it; a summary
    // and keyed fields together take the full decode.
    if (*a == *b || *b == DecodeDetail::Verdict)
        return a;
    if (*a == DecodeDetail::Verdict)
        return b;
    return DecodeDetail::Full;
}
