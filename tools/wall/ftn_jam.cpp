#include "tools/wall/ftn_jam.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace wall_tool::ftn {

namespace {

constexpr size_t HeadSize = 1024;
constexpr size_t HeaderSize = 76;
constexpr uint32_t Deleted = 0x80000000u;
constexpr char Signature[4] = {'J', 'A', 'M', '\0'};

enum Subfield : uint16_t { OAddress = 0, SenderName = 2, MsgId = 4 };

// Bytes of one of the base's files, read where they are asked for.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    // Up to n bytes from `at` on; fewer only at the end.
    virtual std::string read(uint64_t at, size_t n) const = 0;
};

class BytesSource : public Source {
public:
    explicit BytesSource(const std::string& b) : bytes_(b) {}
    uint64_t size() const override { return bytes_.size(); }
    std::string read(uint64_t at, size_t n) const override {
        if (at >= bytes_.size()) return {};
        return bytes_.substr(size_t(at), n);
    }

private:
    const std::string& bytes_;
};

class FileSource : public Source {
public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    uint64_t size() const override { return size_; }
    std::string read(uint64_t at, size_t n) const override {
        if (at >= size_) return {};
        n = size_t(std::min<uint64_t>(n, size_ - at));
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd_, out.data() + got, n - got, off_t(at + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += size_t(r);
        }
        out.resize(got);
        return out;
    }

private:
    int fd_;
    uint64_t size_;
};

uint16_t u16(const std::string& b, size_t at) {
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}
uint32_t u32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

// The next header's signature at or after `from`, or the file's size: where a broken header
// leaves the reader.
uint64_t next_signature(const Source& jhr, uint64_t from) {
    constexpr size_t Block = 64 * 1024;
    for (uint64_t at = from; at < jhr.size(); at += Block - 3) {
        const std::string b = jhr.read(at, Block);
        const void* hit = ::memmem(b.data(), b.size(), Signature, sizeof Signature);
        if (hit != nullptr) return at + uint64_t(static_cast<const char*>(hit) - b.data());
        if (b.size() < Block) break;
    }
    return jhr.size();
}

JamRead scan(const Source& jhr, const Source& jdt, const JamVisitor& visit) {
    JamRead r;
    if (jhr.size() < HeadSize) {
        r.problem = "its header file is shorter than the 1024 bytes of its head";
        return r;
    }
    if (jhr.read(0, 4) != std::string(Signature, 4)) {
        r.problem = "its header file does not begin with the JAM signature";
        return r;
    }
    uint64_t pos = HeadSize;
    while (pos + HeaderSize <= jhr.size()) {
        const std::string h = jhr.read(pos, HeaderSize);
        if (h.size() < HeaderSize) break;
        if (h.compare(0, 4, Signature, 4) != 0) {
            ++r.broken;
            pos = next_signature(jhr, pos + 1);
            continue;
        }
        const uint32_t sublen = u32(h, 8), attribute = u32(h, 52);
        const uint32_t txt_offset = u32(h, 60), txt_len = u32(h, 64);
        const uint64_t sub_at = pos + HeaderSize;
        if (sublen > SubfieldsLimit || sub_at + sublen > jhr.size()) {
            // Its length cannot be trusted to find the next header either.
            ++r.broken;
            pos = next_signature(jhr, pos + 1);
            continue;
        }
        pos = sub_at + sublen;
        if ((attribute & Deleted) != 0) continue;
        if (txt_len > TextLimit || uint64_t(txt_offset) + txt_len > jdt.size()) {
            ++r.broken;
            continue;
        }
        JamMessage m;
        const std::string subs = jhr.read(sub_at, sublen);
        bool ok = subs.size() == sublen;
        for (size_t at = 0; ok && at < subs.size();) {
            if (subs.size() - at < 8) {
                ok = false;
                break;
            }
            const uint16_t id = u16(subs, at);
            const uint32_t len = u32(subs, at + 4);
            at += 8;
            if (len > subs.size() - at) {
                ok = false;
                break;
            }
            const std::string data = subs.substr(at, std::min<size_t>(len, FieldLimit));
            at += len;
            if (id == OAddress) m.origin = data;
            if (id == SenderName) m.sender = data;
            if (id == MsgId) m.msgid = data;
        }
        if (!ok) {
            ++r.broken;
            continue;
        }
        m.text = jdt.read(txt_offset, txt_len);
        if (m.text.size() != txt_len) {
            ++r.broken;
            continue;
        }
        ++r.messages;
        visit(m);
    }
    return r;
}

} // namespace

JamRead read_jam_bytes(const std::string& jhr, const std::string& jdt, const JamVisitor& visit) {
    return scan(BytesSource(jhr), BytesSource(jdt), visit);
}

JamRead read_jam(const std::string& path, const JamVisitor& visit) {
    JamRead r;
    const auto open = [&](const std::string& name, std::unique_ptr<FileSource>& out) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return errno;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return EINVAL;
        }
        out = std::make_unique<FileSource>(fd, uint64_t(st.st_size));
        return 0;
    };
    std::unique_ptr<FileSource> jhr, jdt;
    const int e = open(path + ".jhr", jhr);
    if (e == ENOENT) return r;
    if (e != 0) {
        r.problem = e == EINVAL ? path + ".jhr is not a regular file"
                                : "cannot read " + path + ".jhr: " + std::strerror(e);
        return r;
    }
    if (const int e2 = open(path + ".jdt", jdt)) {
        if (e2 == ENOENT) {
            // A base whose texts are not there yet: its messages are read once they are.
            r.problem = path + ".jdt is missing";
            return r;
        }
        r.problem = e2 == EINVAL ? path + ".jdt is not a regular file"
                                 : "cannot read " + path + ".jdt: " + std::strerror(e2);
        return r;
    }
    return scan(*jhr, *jdt, visit);
}

} // namespace wall_tool::ftn
