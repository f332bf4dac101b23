/*
 * Builds and reads the frames passed between the window and the helper, and moves them over a
 * stream socket. The put functions append little-endian integers and length-prefixed strings to a
 * body, framed puts the length and type byte in front, and each frame builder uses them in a fixed
 * field order. On the reading side, FrameReader cuts whole frames out of a growing buffer. The
 * parse functions then walk each body with a Cursor, which checks every length against what is
 * left and stores the first failure in the caller's error string.
 */
#include "platform/linux/helper/HelperProtocol.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace HelperProtocol {

namespace {

// Frames longer than this many records' worth of bytes are rare; the buffer is compacted once the
// part already taken grows past it.
constexpr std::size_t CompactAt = 64 * 1024;

void putU8(std::string& out, std::uint8_t v)
{
    out += static_cast<char>(v);
}

// Least significant byte first: 0x0102 becomes the bytes 02 01 00 00.
void putU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void putU64(std::string& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The size is cut to 32 bits; recordFrame and refusalFrame keep their strings within MaxFrame, so
// it fits.
void putString(std::string& out, std::string_view s)
{
    putU32(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
}

// The frame's length in front of its type and body.
std::string framed(FrameType type, const std::string& body)
{
    std::string out;
    out.reserve(5 + body.size());
    // The length counts the type byte and body but not itself: a 5-byte body gives 6, and the
    // whole frame is 10 bytes.
    putU32(out, static_cast<std::uint32_t>(1 + body.size()));
    putU8(out, static_cast<std::uint8_t>(type));
    out += body;
    return out;
}

// The inverse of putU32; p must have four readable bytes.
std::uint32_t readU32(const char* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// Takes values from a body, each only where enough of it is left.
class Cursor {
public:
    // Holds a reference to the caller's error string, which must outlive the cursor and receives
    // the first failure.
    Cursor(std::string_view body, std::string& error)
        : m_body(body)
        , m_error(error)
    {
    }

    bool u8(std::uint8_t& v)
    {
        if (!need(1))
            return false;
        v = static_cast<std::uint8_t>(m_body[m_pos++]);
        return true;
    }
    bool u32(std::uint32_t& v)
    {
        if (!need(4))
            return false;
        v = readU32(m_body.data() + m_pos);
        m_pos += 4;
        return true;
    }
    bool u64(std::uint64_t& v)
    {
        if (!need(8))
            return false;
        // Two little-endian halves, low first, which matches the byte order putU64 writes.
        std::uint64_t lo = readU32(m_body.data() + m_pos);
        std::uint64_t hi = readU32(m_body.data() + m_pos + 4);
        v = lo | (hi << 32);
        m_pos += 8;
        return true;
    }
    bool string(std::string& s)
    {
        std::uint32_t size = 0;
        // The declared size is checked against what remains before any byte is copied, so a bad
        // length fails instead of reading past the body.
        if (!u32(size) || !need(size))
            return false;
        s.assign(m_body.data() + m_pos, size);
        m_pos += size;
        return true;
    }
    // The whole body was taken.
    bool end()
    {
        // Trailing bytes make the body wrong for its type, not merely longer.
        if (m_pos == m_body.size())
            return true;
        m_error = std::to_string(m_body.size() - m_pos) + " bytes left over at the end of a frame";
        return false;
    }

private:
    bool need(std::size_t n)
    {
        // m_pos never passes m_body.size(), so this subtraction cannot wrap.
        if (m_body.size() - m_pos >= n)
            return true;
        m_error = "a length runs past the end of its frame";
        return false;
    }

    std::string_view m_body;
    std::size_t m_pos = 0;
    std::string& m_error;
};

bool switchByte(std::uint8_t byte, bool& subTree, std::string& error)
{
    // Only 0 and 1 pass: a byte of 2 is an error, not read as true.
    if (byte > 1) {
        error = "the subfolder switch is " + std::to_string(byte) + ", not 0 or 1";
        return false;
    }
    subTree = byte == 1;
    return true;
}

} // namespace

std::string requestFrame(const Request& request)
{
    std::string body;
    // Five bytes, the switch and then the mask; parseRequest reads them in this order.
    putU8(body, request.subTree ? 1 : 0);
    putU32(body, request.mask);
    return framed(FrameType::Request, body);
}

std::string optionsFrame(const Options& options)
{
    std::string body;
    putU8(body, options.subTree ? 1 : 0);
    putU32(body, options.mask);
    return framed(FrameType::Options, body);
}

std::string readyFrame(std::uint64_t foldersWatched)
{
    std::string body;
    putU64(body, foldersWatched);
    return framed(FrameType::Ready, body);
}

std::string refusalFrame(const Refusal& refusal)
{
    std::string body;
    // Four bytes of reason; parseRefusal accepts only values from Refused to Failed.
    putU32(body, static_cast<std::uint32_t>(refusal.reason));
    // A message is a sentence or two: one that long is cut rather than refused.
    putString(body, std::string_view(refusal.message).substr(0, MaxFrame / 2));
    return framed(FrameType::Refusal, body);
}

std::string recordFrame(const ChangeRecord& record)
{
    const ChangeProgram& p = record.program;
    // type, action, count, the two pids and four string lengths
    const std::size_t fixed = 1 + 1 + 4 + 2 * 4 + 4 * 4;
    const std::size_t strings = record.name.size() + p.name.size() + p.path.size() + p.parentName.size();
    // Checked against MaxFrame, which also holds the type byte: a 1,048,560-byte name plus the 30
    // fixed bytes exceeds 1,048,576, so an overflow record is sent instead.
    if (fixed + strings > MaxFrame) {
        ChangeRecord lost{caOverflow, record.generation, {}, 0, {}};
        // The overflow record's strings are empty, so this call fits and recurses no further; the
        // generation is kept.
        return recordFrame(lost);
    }
    std::string body;
    body.reserve(fixed + strings);
    // This field order (action, count, pid, three strings, parent pid, parent name) must match
    // parseRecord exactly.
    putU8(body, record.action);
    putU32(body, record.count);
    putU32(body, static_cast<std::uint32_t>(p.pid));
    putString(body, record.name);
    putString(body, p.name);
    putString(body, p.path);
    putU32(body, static_cast<std::uint32_t>(p.parentPid));
    putString(body, p.parentName);
    return framed(FrameType::Record, body);
}

void FrameReader::feed(const char* data, std::size_t size)
{
    // Once broken, later bytes are dropped, since the reader no longer knows where frames begin.
    if (broken())
        return;
    // erase shifts the unread bytes to the front. Doing it only past CompactAt, or when nothing is
    // left unread, avoids a copy on every feed.
    if (m_pos > CompactAt || m_pos == m_buffer.size()) {
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(data, size);
}

std::optional<Frame> FrameReader::next()
{
    // Fewer than 4 bytes is not an error: the caller feeds more and asks again.
    if (broken() || m_buffer.size() - m_pos < 4)
        return std::nullopt;
    const std::uint32_t length = readU32(m_buffer.data() + m_pos);
    // A length of 0 has no type byte. Setting m_error makes broken() true, so no later frame is
    // ever returned.
    if (length == 0 || length > MaxFrame) {
        m_error = "a frame of " + std::to_string(length) + " bytes (at most " + std::to_string(MaxFrame) + ")";
        return std::nullopt;
    }
    // At least 4 bytes remain here, so this cannot wrap; a partial frame waits for more input.
    if (m_buffer.size() - m_pos - 4 < length)
        return std::nullopt;
    Frame frame;
    // The type byte is not checked here; an unknown type is the caller's to refuse.
    frame.type = static_cast<FrameType>(m_buffer[m_pos + 4]);
    frame.body.assign(m_buffer, m_pos + 5, length - 1);
    m_pos += 4 + length;
    return frame;
}

std::optional<Request> parseRequest(std::string_view body, std::string& error)
{
    Cursor c(body, error);
    Request r;
    std::uint8_t sw = 0;
    // The checks stop at the first failure, leaving that failure's message in error.
    if (!c.u8(sw) || !switchByte(sw, r.subTree, error) || !c.u32(r.mask) || !c.end())
        return std::nullopt;
    return r;
}

std::optional<Options> parseOptions(std::string_view body, std::string& error)
{
    Cursor c(body, error);
    Options o;
    std::uint8_t sw = 0;
    if (!c.u8(sw) || !switchByte(sw, o.subTree, error) || !c.u32(o.mask) || !c.end())
        return std::nullopt;
    return o;
}

std::optional<std::uint64_t> parseReady(std::string_view body, std::string& error)
{
    Cursor c(body, error);
    std::uint64_t folders = 0;
    if (!c.u64(folders) || !c.end())
        return std::nullopt;
    return folders;
}

std::optional<Refusal> parseRefusal(std::string_view body, std::string& error)
{
    Cursor c(body, error);
    Refusal r;
    std::uint32_t reason = 0;
    if (!c.u32(reason) || !c.string(r.message) || !c.end())
        return std::nullopt;
    // Only reasons from Refused to Failed, both included, are accepted.
    if (reason < static_cast<std::uint32_t>(ProgramsUnnamed::Refused) ||
        reason > static_cast<std::uint32_t>(ProgramsUnnamed::Failed)) {
        error = "a refusal with the unknown reason " + std::to_string(reason);
        return std::nullopt;
    }
    r.reason = static_cast<ProgramsUnnamed>(reason);
    return r;
}

std::optional<ChangeRecord> parseRecord(std::string_view body, std::string& error)
{
    Cursor c(body, error);
    std::uint8_t action = 0;
    std::uint32_t count = 0;
    std::uint32_t pid = 0;
    std::uint32_t parentPid = 0;
    // Generation stays 0 here.
    ChangeRecord r{caAdded, 0, {}, 0, {}};
    if (!c.u8(action) || !c.u32(count) || !c.u32(pid) || !c.string(r.name) || !c.string(r.program.name) ||
        !c.string(r.program.path) || !c.u32(parentPid) || !c.string(r.program.parentName) || !c.end())
        return std::nullopt;
    if (action < caAdded || action > caNotShown) {
        error = "a record with the unknown action " + std::to_string(action);
        return std::nullopt;
    }
    r.action = static_cast<ChangeAction>(action);
    r.count = count;
    // The four bytes are copied as they are, reversing the cast in recordFrame without a numeric
    // conversion.
    std::memcpy(&r.program.pid, &pid, sizeof pid);
    std::memcpy(&r.program.parentPid, &parentPid, sizeof parentPid);
    return r;
}

bool checkOptions(const Options& options, std::string& error)
{
    if (options.mask == 0) {
        error = "the filter mask is empty";
        return false;
    }
    // Any bit outside 0x17F fails: a mask of 0x80 is refused.
    if (options.mask & ~DocumentedMask) {
        char text[64];
        std::snprintf(text, sizeof text, "the filter mask 0x%X has bits beyond 0x%X", options.mask, DocumentedMask);
        error = text;
        return false;
    }
    return true;
}

bool sendWithDescriptor(int socket, const std::string& bytes, int fd)
{
    // The descriptor travels with the first byte, so there must be at least one byte.
    if (bytes.empty()) {
        errno = EINVAL;
        return false;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        iovec iov{const_cast<char*>(bytes.data() + sent), bytes.size() - sent};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // Only the first sendmsg carries the descriptor; sends that finish a partial write carry
        // bytes alone, so it is passed once.
        if (sent == 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        }
        // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE.
        const ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 is also treated as failure, so the loop cannot spin.
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

long receiveWithDescriptors(int socket, FrameReader& reader, std::vector<int>& fds, bool& cut)
{
    char buffer[4096];
    // Room for a few: more than one is refused by the reader of the request, not lost unseen.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    for (;;) {
        iovec iov{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // MSG_CMSG_CLOEXEC sets close-on-exec on each descriptor received.
        const ssize_t n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // MSG_CTRUNC means the control buffer was too small for what the kernel had, so
        // descriptors were dropped; cut lets the caller tell.
        if (msg.msg_flags & MSG_CTRUNC)
            cut = true;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            // The count comes from the payload size: two descriptors give 8 bytes, so 2.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                fds.push_back(fd);
            }
        }
        // At the end of the stream n is 0: nothing is fed and 0 is returned.
        reader.feed(buffer, std::size_t(n));
        return n;
    }
}

} // namespace HelperProtocol
