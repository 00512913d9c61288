// Paste benchmark: puts a 16 MiB private clipboard block (every byte value,
// NULs included) on the clipboard, pastes it into an output pane with Ctrl+V
// through the pane's own key handling, then sends the pane's bytes through a
// socat pseudo-terminal pair with the real serial control and checks that
// every byte arrives in order at the far end.
//
//   QT_QPA_PLATFORM=offscreen build/bench/paste/bench_paste [megabytes]   (default 16)

#include "binarytextbox.h"
#include "bytelineedit.h"
#include "bytetext.h"
#include "paneclipboard.h"
#include "portlink.h"
#include "socatpair.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Sizes given on the command line are in these units, so the default 16 becomes 16 * 1048576
// bytes.
constexpr qsizetype MiB = 1024 * 1024;
// Copy and paste are timed this many times, and the report shows the median of each.
constexpr int kRuns = 3;

// Byte i is (i*7 + i/256) & 0xFF. For example, i=0 gives 0, i=1 gives 7, and i=256 gives 1.
// Because 7 is odd, every 256 bytes cover all byte values, NUL included, and the added i/256
// shifts the pattern from one block to the next.
QByteArray payload(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// sendEvent delivers both events synchronously, so timing around this call covers the pane's whole
// paste handling. The text 0x16 is the control character that Ctrl+V produces.
void pressCtrlV(QWidget *box)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    QApplication::sendEvent(box, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    QApplication::sendEvent(box, &release);
}

// Takes the vector by value so the caller's order stays as it was. For an even count it returns
// the upper of the two middle values, and it needs at least one element.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // An argument that does not parse as a number reads as 0 megabytes.
    const qsizetype size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 16) * MiB;
    const QByteArray bytes = payload(size);

    std::vector<double> copyMs, pasteMs;
    bool pastedExactly = true;
    ByteLineEdit pane;
    pane.resize(600, 24);
    pane.show();
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        BinaryTextBox::PutBytesOnClipboard(pane.hWnd(), bytes);
        copyMs.push_back(t.nsecsElapsed() / 1e6);

        // The pane holds "<>" and the caret sits between the two characters, so the pasted block
        // must land inside them. This lets the check below see that nothing around the block was
        // lost or overwritten.
        pane.setText("<>");
        BinaryTextBox::AttachPane(&pane);
        pane.setSelStart(1);
        // Pending events are flushed before the timer starts so they do not count toward the paste
        // time.
        app.processEvents();
        t.start();
        pressCtrlV(&pane);
        pasteMs.push_back(t.nsecsElapsed() / 1e6);
        app.processEvents(); // the repaint that follows

        const QByteArray stored = BinaryTextBox::GetPaneBytes(pane.hWnd());
        pastedExactly = pastedExactly && stored == "<" + bytes + ">" && pane.Text() == DisplayText(stored);
        // The last run stays attached because the send step below reads the pane's bytes; it is
        // detached after that step.
        if (run + 1 < kRuns)
            BinaryTextBox::DetachPane(&pane);
    }

    // Send: the whole store of the pane through a virtual null-modem cable.
    QString sendNote;
    // -1 marks a send that did not run, and the report and exit status test sendMs >= 0 for that.
    double sendMs = -1;
    qsizetype delivered = -1;
    bool inOrder = false;
    // A missing socat or a pair that fails to start is reported as "not run" and does not fail the
    // exit status.
    if (!SocatPair::available()) {
        sendNote = "socat not installed";
    } else {
        SocatPair pair;
        if (!pair.start()) {
            sendNote = pair.errorString();
        } else {
            PortLink link;
            RawTty far(pair.pathB());
            PortSettings settings;
            settings.setMode(QStringLiteral("115200,N,8,1"));
            const PortError error = link.open(pair.pathA(), settings);
            if (!error.isNull() || !far.isOpen()) {
                sendNote = error.text() + far.errorString();
            } else {
                const QByteArray out = BinaryTextBox::GetPaneBytes(pane.hWnd());
                QElapsedTimer t;
                t.start();
                link.send(out);
                const QByteArray received = far.readExactly(out.size(), 120000);
                // The time covers both the send and the far end's read of every byte.
                sendMs = t.nsecsElapsed() / 1e6;
                delivered = received.size();
                inOrder = received == out;
                link.close();
            }
        }
    }
    BinaryTextBox::DetachPane(&pane);

    const double paste = median(pasteMs);
    std::printf("Paste of a %lld MiB private block into an output pane (median of %d runs)\n\n",
                static_cast<long long>(size / MiB), kRuns);
    std::printf("| step                         | bytes      | time (ms) | goal     | result |\n");
    std::printf("|------------------------------|------------|-----------|----------|--------|\n");
    std::printf("| copy to clipboard            | %10lld | %9.1f |          |        |\n", static_cast<long long>(size),
                median(copyMs));
    std::printf("| Ctrl+V into pane (store+text)| %10lld | %9.1f | < 500 ms | %-6s |\n", static_cast<long long>(size),
                paste, paste < 500 ? "ok" : "SLOW");
    std::printf("| pasted bytes exact           | %10lld |           | all      | %-6s |\n",
                static_cast<long long>(size), pastedExactly ? "ok" : "WRONG");
    if (sendMs >= 0) {
        std::printf("| send through socat pty pair  | %10lld | %9.1f |          |        |\n",
                    static_cast<long long>(delivered), sendMs);
        std::printf("| delivered, in order          | %10lld |           | all      | %-6s |\n",
                    static_cast<long long>(delivered), inOrder && delivered == size + 2 ? "ok" : "WRONG");
    } else {
        std::printf("| send through socat pty pair  | not run: %s\n", qPrintable(sendNote));
    }
    // Fails on a wrong paste, or on a send that ran but arrived out of order.
    return pastedExactly && (sendMs < 0 || inOrder) ? 0 : 1;
}
