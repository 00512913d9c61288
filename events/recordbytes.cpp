#include "recordbytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Large enough that a read costs little per event, small enough to stay in
// the cache while its events are visited.
constexpr qint64 kReadSpan = 4 * 1024 * 1024;
} // namespace

RecordBytes::RecordBytes(const EventSource &source)
    : m_source(source)
{
    m_fd = source.openBytes(&m_error);
}

RecordBytes::~RecordBytes()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {
bool hasBytes(const RecordEvent &e)
{
    // A part of a file that holds no event (damage) has a length too, of
    // bytes that are no one's line bytes.
    return e.isData() && e.length > 0 && !(e.flags & RecordEvent::FlagLost);
}
} // namespace

bool RecordBytes::forEach(qint64 first, qint64 end, const Visit &visit)
{
    end = std::min(end, m_source.readableCount());
    qint64 i = std::max<qint64>(first, 0);
    while (i < end) {
        const RecordEvent head = m_source.event(i);
        if (!hasBytes(head)) {
            if (!visit(i, head, {}))
                return false;
            ++i;
            continue;
        }
        // The events whose bytes lie within one read span from event i's;
        // the file holds them in order.
        const qint64 spanStart = m_source.bytesOffset(head);
        qint64 spanEnd = spanStart + head.length;
        qint64 j = i + 1;
        for (; j < end; ++j) {
            const RecordEvent e = m_source.event(j);
            if (!hasBytes(e))
                continue;
            const qint64 bytesEnd = m_source.bytesOffset(e) + e.length;
            if (bytesEnd - spanStart > kReadSpan)
                break;
            spanEnd = bytesEnd;
        }
        const qint64 length = spanEnd - spanStart;
        if (m_buffer.size() < length)
            m_buffer.resize(qsizetype(length));
        qint64 done = 0;
        while (done < length) {
            if (m_fd < 0)
                return false;
            const ssize_t n = ::pread(m_fd, m_buffer.data() + done, size_t(length - done), off_t(spanStart + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_error = n < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                : QStringLiteral("the file is shorter than its index");
                return false;
            }
            done += n;
        }
        for (; i < j; ++i) {
            const RecordEvent e = m_source.event(i);
            QByteArrayView bytes;
            if (hasBytes(e))
                bytes
                    = QByteArrayView(m_buffer.constData() + (m_source.bytesOffset(e) - spanStart), qsizetype(e.length));
            if (!visit(i, e, bytes))
                return false;
        }
    }
    return true;
}
