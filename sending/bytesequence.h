#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// A sequence of bytes as a user writes it for sending (a macro, an automatic
// answer): either text with escapes or hex digit pairs.
//
// Text: each character U+0000..U+00FF is the byte of that value (as typing
// into a pane gives); "\r", "\n", "\t", "\0", "\\" and "\xNN" (exactly two
// hex digits, either case) are escapes. A backslash before anything else, a
// short "\x" and a character beyond U+00FF are errors, so that what is sent
// is never a guess.
// Hex: byte pairs as in a search pattern ("01 03 00 6B", "0x7E,0x00"), no
// wildcards.
struct ByteSequence
{
    enum class Form { Text, Hex };

    struct Parse
    {
        QByteArray bytes;
        QString error;          // empty when the text is a sequence
        qsizetype errorAt = -1; // character index of the fault
        bool ok() const { return error.isEmpty(); }
    };

    static Parse parse(QStringView text, Form form);
    // The text parse() reads back as the same bytes: printable ASCII as it
    // is (a backslash doubled), the escapes above for the rest; in hex form
    // upper-case pairs with a space between.
    static QString format(QByteArrayView bytes, Form form);
    // The stored name of a form ("text", "hex") and back; unknown names
    // read as text.
    static QString formName(Form form);
    static Form formFromName(QStringView name);
};
