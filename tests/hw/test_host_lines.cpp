// The caller's lines on Linux, each with the far end held by the test: a pseudo-terminal opened
// as a device, and standard input and output (in a child process, so the test program's own
// stay as they are). What the receiver thread hands over, what the sends gather and when it
// goes, how a hang-up is met, what a close leaves behind, and the hooks a protocol filter has.
#include "hw/host/host_waiter.h"
#include "hw/host/line/device_line.h"
#include "hw/host/line/stdio_line.h"
#include "hw/host/terminal.h"
#include "hw/scripted/scripted_machine.h"
#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/serial.h"

#include "support/line_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using harness::eventually;
using harness::Received;
using harness::send;
using hw::host::DeviceLine;
using hw::host::StdioLine;

// The master side of a pseudo-terminal; the door's side is opened by path.
class PtyPair {
public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
        path_ = ptsname(master_);
        // Held until the door's side is open, so the master never reads as hung up before.
        keep_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair() {
        hang_up();
        if (keep_ >= 0) ::close(keep_);
    }
    const std::string& path() const { return path_; }
    // The test's own descriptor of the door's side.
    int keep() const { return keep_; }
    void drop_keep() {
        if (keep_ >= 0) ::close(keep_);
        keep_ = -1;
    }
    void write(const std::string& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + at, bytes.size() - at);
            if (n > 0) {
                at += static_cast<size_t>(n);
            } else {
                pollfd p{master_, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
    }
    // What has arrived, waiting up to `timeout` for `want` bytes.
    std::string read(size_t want, std::chrono::milliseconds timeout = 2s) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buf[65536];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // Whatever is there now.
    std::string read_now() { return read(SIZE_MAX, 20ms); }
    void hang_up() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int keep_ = -1;
    std::string path_;
};

termios settings_of(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return t;
}

// ---- A pseudo-terminal as a device ----

TEST(DeviceLine, NothingAnswersWhereThereIsNoTerminal) {
    char file[] = "/tmp/scrawlix-line-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    for (const std::string& path :
         {std::string("/nonexistent/ttyS9"), std::string("/dev/null"), std::string(file)}) {
        DeviceLine line(path);
        EXPECT_FALSE(line.open(0, [](const uint8_t*, size_t) {})) << path;
    }
    unlink(file);
}

TEST(DeviceLine, RawWithoutARateOfItsOwnAndTheSettingsBackAtTheClose) {
    PtyPair pty;
    termios before = settings_of(pty.keep());
    before.c_cflag |= HUPCL;
    tcsetattr(pty.keep(), TCSANOW, &before);

    DeviceLine line(pty.path());
    Received got;
    ASSERT_TRUE(line.open(0, got.callback()));
    const termios raw = settings_of(pty.keep());
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(raw.c_cflag & HUPCL, 0u);

    // A pseudo-terminal takes any rate, 0 and rates outside the table too, and none is set.
    EXPECT_FALSE(line.has_rate());
    EXPECT_TRUE(line.answers());
    for (int32_t rate : {0, 14400, 57600, 230400}) EXPECT_TRUE(line.set_format(rate, 0, 8));
    const termios now = settings_of(pty.keep());
    EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&before));
    // Nor a format: it keeps 8 bits without parity, and nothing is set.
    EXPECT_TRUE(line.set_format(0, 1, 7));
    EXPECT_EQ(settings_of(pty.keep()).c_cflag, now.c_cflag);
    // Pseudo-terminals have no modem lines: that alone is no lost carrier.
    EXPECT_TRUE(line.carrier());

    line.close();
    const termios after = settings_of(pty.keep());
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
}

TEST(DeviceLine, TheReceiverHandsOverOnAThreadOfItsOwnAndWakesTheDoor) {
    PtyPair pty;
    DeviceLine line(pty.path());
    Received got;
    ASSERT_TRUE(line.open(0, got.callback()));
    // What a waiting door would have been woken by before.
    uint64_t stale;
    [[maybe_unused]] ssize_t r = ::read(hw::host::line_wake_fd(), &stale, sizeof stale);

    const std::string bytes("AT\0\xff\r\n+++", 9);
    pty.write(bytes);
    EXPECT_EQ(got.wait_for(bytes.size()), bytes);
    EXPECT_NE(got.thread_id.load(), static_cast<long>(syscall(SYS_gettid)));
    pollfd wake{hw::host::line_wake_fd(), POLLIN, 0};
    EXPECT_EQ(poll(&wake, 1, 0), 1);
    line.close();
}

TEST(DeviceLine, TheReceiverThreadBlocksEverySignal) {
    PtyPair pty;
    DeviceLine line(pty.path());
    Received got;
    ASSERT_TRUE(line.open(0, got.callback()));
    pty.write("x");
    ASSERT_EQ(got.wait_for(1), "x");
    std::ifstream status("/proc/self/task/" + std::to_string(got.thread_id.load()) + "/status");
    std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    const size_t at = text.find("SigBlk:");
    ASSERT_NE(at, std::string::npos) << text;
    const unsigned long long blocked = std::strtoull(text.c_str() + at + 7, nullptr, 16);
    for (int sig :
         {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGCHLD, SIGWINCH, SIGTTOU, SIGUSR1})
        EXPECT_NE(blocked & (1ULL << (sig - 1)), 0u) << "signal " << sig;
    line.close();
}

TEST(DeviceLine, SendsGatherUntilTheyHoldEnoughOrAreFlushed) {
    PtyPair pty;
    DeviceLine line(pty.path());
    Received got;
    ASSERT_TRUE(line.open(0, got.callback()));
    // Without a rate the buffer holds 4 KB.
    EXPECT_TRUE(line.send(reinterpret_cast<const uint8_t*>("hello"), 5));
    EXPECT_EQ(pty.read_now(), "");
    line.flush();
    EXPECT_EQ(pty.read(5), "hello");

    // What fills the buffer goes as soon as it is full, all of it, in order.
    const std::string both = std::string(1000, 'a') + std::string(5000, 'b');
    send(line, both.substr(0, 1000));
    EXPECT_EQ(pty.read_now(), "");
    send(line, both.substr(1000));
    EXPECT_EQ(pty.read(both.size()), both);
    // A piece longer than the buffer, with nothing gathered, goes whole at once.
    const std::string big(9000, 'c');
    send(line, big);
    EXPECT_EQ(pty.read(big.size()), big);
    line.flush(); // nothing left: no bytes
    EXPECT_EQ(pty.read_now(), "");
    // The close hands over what is left.
    send(line, "bye");
    line.close();
    EXPECT_EQ(pty.read(3), "bye");
}

TEST(DeviceLine, AHangUpIsMetByTheReceiverAndBySends) {
    struct Case {
        const char* name;
        bool held; // the far end stops reading first, so the send waits when it hangs up
    } cases[] = {{"while idle", false}, {"while a send is held", true}};
    for (const Case& c : cases) {
        PtyPair pty;
        DeviceLine line(pty.path());
        Received got;
        ASSERT_TRUE(line.open(0, got.callback())) << c.name;
        pty.drop_keep();
        bool sent = true;
        if (c.held) {
            std::thread far_end([&] {
                std::this_thread::sleep_for(200ms);
                pty.hang_up();
            });
            // Far more than the pseudo-terminal holds: the sender waits on the device, and the
            // next buffer waits for it, until the hang-up.
            const std::string lots(1 << 20, 'x');
            EXPECT_TRUE(line.send(reinterpret_cast<const uint8_t*>(lots.data()), lots.size()));
            sent = line.send(reinterpret_cast<const uint8_t*>(lots.data()), lots.size());
            far_end.join();
        } else {
            pty.hang_up();
            EXPECT_TRUE(eventually([&] { return !line.carrier(); })) << c.name;
            sent = line.send(reinterpret_cast<const uint8_t*>("x"), 1);
        }
        EXPECT_FALSE(sent) << c.name;
        EXPECT_FALSE(line.carrier()) << c.name;
        line.close(); // throws away the queue instead of draining it
    }
}

// How long `f` takes.
template <typename F>
std::chrono::milliseconds took(F f) {
    const auto began = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 began);
}

TEST(DeviceLine, TheCloseOfADrainedLineReturnsAtOnce) {
    PtyPair pty;
    DeviceLine line(pty.path());
    Received got;
    ASSERT_TRUE(line.open(0, got.callback()));
    send(line, "bye");
    line.flush();
    ASSERT_EQ(pty.read(3), "bye");
    // Nothing left to drain: the caller is back at the BBS without waiting.
    EXPECT_LT(took([&] { line.close(); }), 300ms);
}

TEST(DeviceLine, ACloseGivesUpOnAQueueNobodyReads) {
    PtyPair pty;
    DeviceLine line(pty.path());
    Received got;
    ASSERT_TRUE(line.open(0, got.callback()));
    // The far end reads nothing: the test fills what the pseudo-terminal holds itself.
    // The kernel moves bytes on to the far end's side a moment later, which makes room again:
    // filled until a pause makes none.
    fcntl(pty.keep(), F_SETFL, fcntl(pty.keep(), F_GETFL) | O_NONBLOCK);
    const std::string block(4096, 'f');
    for (bool more = true; more;) {
        more = false;
        while (::write(pty.keep(), block.data(), block.size()) > 0) more = true;
        std::this_thread::sleep_for(20ms);
    }
    send(line, std::string(2000, 'b') + "bye"); // gathered; the close cannot hand it over
    // The queue drains for its second, and not much longer: the goodbye gets its chance on a
    // slow line, and the BBS gets the line back soon after.
    const auto close_took = took([&] { line.close(); });
    EXPECT_GE(close_took, 900ms);
    EXPECT_LT(close_took, 2500ms);
    EXPECT_FALSE(line.carrier());
}

// A close lets what was sent drain for as long as it moves: a reader that takes it slowly, a
// little at a time with pauses between, gets every byte, though that takes far longer than
// the second a close gives a queue nobody reads.
TEST(DeviceLine, ACloseDrainsForAsLongAsTheReaderTakesWhatWasSent) {
    PtyPair pty;
    DeviceLine line(pty.path());
    Received got;
    ASSERT_TRUE(line.open(0, got.callback()));
    const std::vector<uint8_t> bytes = harness::unperiodic_bytes(48 << 10);
    const std::string sent(bytes.begin(), bytes.end());
    ASSERT_TRUE(send(line, sent));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        line.close();
        closed = true;
    });
    // A few KB a quarter second (at least 2 KB, what the pseudo-terminal hands over): the queue
    // takes seconds to go.
    std::string read;
    while (read.size() < sent.size()) {
        const std::string more = pty.read(2048, 250ms);
        read += more;
        if (more.empty() && closed) break; // the close gave up: nothing more comes
        std::this_thread::sleep_for(250ms);
    }
    closer.join();
    EXPECT_EQ(read.size(), sent.size());
    EXPECT_TRUE(read == sent) << "the bytes read differ from those sent";
}

// A serial port's modem lines where the test sets them: a pseudo-terminal (which has none of its
// own) that answers for them as a UART's modem status does.
class ModemPort : public DeviceLine {
public:
    using DeviceLine::DeviceLine;
    ~ModemPort() override { close(); }
    std::atomic<int> lines{TIOCM_CAR | TIOCM_DSR | TIOCM_CTS};

protected:
    bool read_modem_lines(int& bits) override {
        bits = lines;
        return true;
    }
};

// On a serial port the carrier is DCD: the serial driver tests it before every send, and the
// first send after DCD dropped ends the session through the lost carrier, though the device
// itself still takes bytes.
TEST(DeviceLine, ASendAfterDcdDroppedIsALostCarrier) {
    PtyPair pty;
    ModemPort port(pty.path());
    hw::scripted::ScriptedMachine machine(testing::TempDir());
    hw::Machine services = machine.services();
    services.line = &port;
    hw::install(services);
    hw::serial_reset();
    hw::set_lost_carrier_exit(nullptr);
    const auto ending_of = [](const std::string& text) {
        try {
            COMWRITE(text);
            hw::serial_flush();
        } catch (const hw::ProcessEnd& end) {
            return end.how;
        }
        return hw::Ending::None;
    };
    ASSERT_EQ(COMOPEN(0, 38400, 0, 0), ComOk);
    EXPECT_EQ(ending_of("up"), hw::Ending::None);
    EXPECT_EQ(pty.read(2), "up");
    port.lines = TIOCM_DSR | TIOCM_CTS; // the modem hangs up
    EXPECT_EQ(ending_of("down"), hw::Ending::LostCarrier);
    EXPECT_EQ(pty.read_now(), "");
    COMCLOSE();
    hw::install(hw::Machine{});
    hw::serial_reset();
}

// Processor time of the whole test program, in milliseconds.
int64_t process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

TEST(DeviceLine, AHungUpLineThatStaysOpenCostsNoProcessor) {
    PtyPair pty;
    DeviceLine line(pty.path());
    Received got;
    ASSERT_TRUE(line.open(0, got.callback()));
    pty.drop_keep();
    pty.hang_up();
    ASSERT_TRUE(eventually([&] { return !line.carrier(); }));
    // The door goes on a while before it ends (its goodbye, the BBS's drop file): the dead
    // descriptor must not keep the receiver busy meanwhile.
    const int64_t before = process_cpu_ms();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(process_cpu_ms() - before, 100);
    line.close();
}

// The settings of a real serial port as a function of the rate and the format asked for,
// whatever the BBS left on it.
TEST(DeviceLine, ASerialPortsSettingsForEachRateAndFormat) {
    termios found{};
    cfmakeraw(&found);
    // What a BBS or an earlier program may have left: odd parity, two stop bits, hang-up on
    // close, no receiver, cooked input.
    found.c_cflag |= PARODD | PARENB | CSTOPB | HUPCL;
    found.c_cflag &= ~static_cast<tcflag_t>(CREAD | CRTSCTS | CLOCAL);
    found.c_lflag |= ICANON | ECHO | ISIG;
    found.c_iflag |= ICRNL | IXON;
    found.c_oflag |= OPOST;
    cfsetispeed(&found, B9600);
    cfsetospeed(&found, B9600);
    struct Case {
        int32_t rate;
        int parity, data_bits;
        speed_t speed;
        tcflag_t size;
        bool even_parity;
    } cases[] = {
        {38400, 0, 8, B38400, CS8, false}, {115200, 0, 8, B115200, CS8, false},
        {57600, 0, 8, B57600, CS8, false}, {2400, 1, 7, B2400, CS7, true},
        {300, 1, 8, B300, CS8, true},      {19200, 0, 5, B19200, CS5, false},
        {1200, 0, 6, B1200, CS6, false},   {0, 0, 8, B9600, CS8, false}, // the rate found
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.data_bits) +
                     (c.parity ? "E1" : "N1"));
        const termios t = hw::host::serial_settings(found, c.rate, c.parity, c.data_bits);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.even_parity);
        EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB | HUPCL), 0u);
        // Output waits on CTS; the kernel never hangs up by itself; the receiver is on.
        EXPECT_EQ(t.c_cflag & (CRTSCTS | CLOCAL | CREAD),
                  static_cast<tcflag_t>(CRTSCTS | CLOCAL | CREAD));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

// A protocol on the line: '?' from the far end is answered with "!" and is no byte for the
// door, 'a' reaches it as 'A'; the door's 0xFF goes out doubled.
class TestFilter : public hw::host::LineFilter {
public:
    void received(const uint8_t* bytes, size_t n, std::string& data, std::string& reply) override {
        for (size_t i = 0; i < n; ++i) {
            if (bytes[i] == '?')
                reply += '!';
            else
                data += bytes[i] == 'a' ? 'A' : static_cast<char>(bytes[i]);
        }
    }
    void sending(const uint8_t* bytes, size_t n, std::string& out) override {
        for (size_t i = 0; i < n; ++i) {
            out += static_cast<char>(bytes[i]);
            if (bytes[i] == 0xFF) out += '\xff';
        }
    }
};

TEST(DeviceLine, AFilterSeesBothWaysAndItsRepliesGoOutAtTheNextFlush) {
    PtyPair pty;
    DeviceLine line(pty.path());
    line.set_filter(std::make_unique<TestFilter>());
    Received got;
    ASSERT_TRUE(line.open(0, got.callback()));
    pty.write("ab?c");
    EXPECT_EQ(got.wait_for(3), "Abc");
    send(line, "x\xffy");
    line.flush();
    EXPECT_EQ(pty.read(5), "x\xff\xffy!");
    line.close();
}

TEST(DeviceLine, TheRingFilledByTheReceiverKeepsTheNewestBytes) {
    PtyPair pty;
    DeviceLine line(pty.path());
    hw::ReceiveRing ring;
    std::atomic<size_t> delivered{0};
    ASSERT_TRUE(line.open(0, [&](const uint8_t* b, size_t n) {
        ring.put(b, n);
        delivered += n;
    }));
    const std::vector<uint8_t> bytes = harness::unperiodic_bytes(200000);
    const std::string stream(bytes.begin(), bytes.end());
    // The first half: the main line takes while the receiver puts; every take sees at most
    // 1199 unread.
    const size_t half = stream.size() / 2;
    std::thread far_end([&] { pty.write(stream.substr(0, half)); });
    std::string taken;
    bool bounded = true;
    while (delivered.load() < half) {
        bounded = bounded && ring.count() <= 1199;
        const int b = ring.take();
        if (b >= 0) taken += static_cast<char>(b);
    }
    far_end.join();
    // The second half while nothing is taken: the ring overflows.
    pty.write(stream.substr(half));
    ASSERT_TRUE(eventually([&] { return delivered.load() == stream.size(); }));
    EXPECT_TRUE(bounded);
    // Taken bytes come in the order sent.
    size_t at = 0;
    for (char c : taken) {
        at = stream.find(c, at);
        ASSERT_NE(at, std::string::npos);
        ++at;
    }
    // What is left unread is the newest: the last bytes received, 1199 of them once it overflowed.
    const size_t left = ring.count();
    EXPECT_EQ(left, 1199u);
    std::string rest;
    for (int b; (b = ring.take()) >= 0;) rest += static_cast<char>(b);
    EXPECT_EQ(rest, stream.substr(stream.size() - left));
    line.close();
}

// A line whose device is a pipe in packet mode, so each write of the line's is one read at the
// far end (a write of at most 4 KB); it says it is a terminal or not, and has the rate it is
// given. A pipe does not tell what it holds, and this one has room for every write of a test
// (1 MB), so the sender never waits on it: its reader keeps up, whatever the machine does.
class PacketLine : public hw::host::DescriptorLine {
public:
    PacketLine(bool terminal, int32_t rate) : terminal_(terminal), rate_(rate) {}
    ~PacketLine() override { close(); }
    bool answers() override { return out_ >= 0; }
    // The far end's descriptor, for a look at what the pipe holds (FIONREAD).
    int far_end() const { return far_; }
    // The sizes of the writes that came, in their order, once `total` bytes have.
    std::vector<size_t> writes(size_t total) {
        std::vector<size_t> sizes;
        size_t got = 0;
        char buf[65536];
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (got < total && std::chrono::steady_clock::now() < deadline) {
            pollfd p{far_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = ::read(far_, buf, sizeof buf);
            if (n <= 0) continue;
            sizes.push_back(size_t(n));
            got += size_t(n);
        }
        return sizes;
    }

protected:
    bool attach(int, hw::host::LineEnds& ends) override {
        int out[2], in[2];
        if (pipe2(out, O_DIRECT | O_NONBLOCK | O_CLOEXEC) != 0) return false;
        if (pipe2(in, O_NONBLOCK | O_CLOEXEC) != 0 ||
            fcntl(out[1], F_SETPIPE_SZ, 1 << 20) < (1 << 20))
            return false;
        far_ = out[0];
        ends.out = out_ = out[1];
        ends.in = in_ = in[0];
        quiet_ = in[1]; // held open: nothing comes from the far end, and no end of input
        ends.out_terminal = terminal_;
        return true;
    }
    void detach() override {
        for (int* fd : {&far_, &out_, &in_, &quiet_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }
    int32_t line_rate() const override { return rate_; }

private:
    bool terminal_;
    int32_t rate_;
    int far_ = -1, out_ = -1, in_ = -1, quiet_ = -1;
};

// A terminal without a rate whose reader has taken 64 KB without ever holding the sender up
// gets its output in slices of 512 bytes (a pseudo-terminal then holds more, so its reader
// never waits for the next write); before that, and on a line with a rate of its own (whose
// slices hold an abort key back for no one), or a pipe, the slices stay as the buffer and the
// line's room make them.
TEST(DescriptorLine, FineSlicesOnlyForATerminalWithoutARateWhoseReaderKeptUp) {
    constexpr size_t FastRun = 65536;
    const struct {
        const char* what;
        bool terminal;
        int32_t rate;
        // The writes of the first 64 KB and of the 32 KB after: how many, and the longest.
        size_t before, longest_before, after, longest_after;
    } cases[] = {
        {"a terminal without a rate", true, 0, 16, 4096, 64, 512},
        // 115200 bit/s: a line holds 576 bytes, about 50 ms (a 4 KB piece is 7 of them and 64).
        {"a terminal at a rate", true, 115200, 128, 576, 64, 576},
        {"a pipe", false, 0, 16, 4096, 8, 4096},
    };
    for (const auto& c : cases) {
        PacketLine line(c.terminal, c.rate);
        ASSERT_TRUE(line.open(0, [](const uint8_t*, size_t) {})) << c.what;
        const std::string piece(4096, 'x');
        const size_t total = FastRun + 32768;
        for (size_t sent = 0; sent < total; sent += piece.size()) ASSERT_TRUE(send(line, piece));
        line.flush();
        const std::vector<size_t> writes = line.writes(total);
        size_t at = 0, before = 0, longest_before = 0, after = 0, longest_after = 0;
        for (size_t w : writes) {
            ++(at < FastRun ? before : after);
            size_t& longest = at < FastRun ? longest_before : longest_after;
            longest = std::max(longest, w);
            at += w;
        }
        EXPECT_EQ(at, total) << c.what;
        EXPECT_EQ(before, c.before) << c.what;
        EXPECT_EQ(longest_before, c.longest_before) << c.what;
        EXPECT_EQ(after, c.after) << c.what;
        EXPECT_EQ(longest_after, c.longest_after) << c.what;
        line.close();
    }
}

// The write calls this thread has made so far (its own I/O counts).
long writes_of_this_thread() {
    std::ifstream io("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/io");
    std::string word;
    long n = -1;
    while (io >> word)
        if (word == "syscw:" && io >> n) break;
    return n;
}

// What a flush hands on with nothing waiting before it (a key's echo) goes from the main line
// itself only on a socket: a terminal's writes are the kernel's slow path and stay on the
// sender, beside the door's own work.
TEST(DescriptorLine, ATerminalsWritesStayOffTheMainLine) {
    if (writes_of_this_thread() < 0) GTEST_SKIP() << "no I/O counts of a thread here";
#ifdef SCRAWLIX_SANITIZED
    // The sanitizers' runtime writes to a pipe of its own to test memory it reads.
    GTEST_SKIP() << "the sanitizers' own writes count on this thread";
#endif
    PtyPair pty;
    DeviceLine line(pty.path());
    ASSERT_TRUE(line.open(0, [](const uint8_t*, size_t) {}));
    const long before = writes_of_this_thread();
    send(line, "k");
    line.flush();
    EXPECT_EQ(writes_of_this_thread(), before) << "a pseudo-terminal";
    EXPECT_EQ(pty.read(1), "k");
    line.close();
}

std::atomic<int> far_end_fd{-1};
std::atomic<int> held_at{-1}; // the bytes the device held when the door was held up

// A terminal whose reader stops once it has kept up: while the sender waits on the full
// device, a line without a rate lets one buffer wait behind the sender's (the sender goes on
// from one to the next without waiting for the door), a line with a rate none: there the door
// has handed over no more than the sender's buffer beyond what the device holds, so an abort
// key acts after that much line time at most.
TEST(DescriptorLine, OnALineWithARateNoBufferWaitsBehindTheSenders) {
    const struct {
        const char* what;
        int32_t rate;
        size_t most_beyond; // what the door handed over beyond what the device holds, at most
    } cases[] = {
        {"a terminal without a rate", 0, 2 * 4096},
        {"a terminal at a rate", 115200, 4096},
    };
    for (const auto& c : cases) {
        hw::serial_reset();
        held_at = -1;
        hw::set_held_send_check([](int64_t) {
            int held = -1;
            ioctl(far_end_fd, FIONREAD, &held);
            held_at = held;
            hw::give_up_held_sends();
        });
        PacketLine line(true, c.rate);
        ASSERT_TRUE(line.open(0, [](const uint8_t*, size_t) {})) << c.what;
        far_end_fd = line.far_end();
        // Pieces of a buffer each, until the door is held up on the full pipe and gives up.
        const std::string piece(4096, 'x');
        size_t handed = 0;
        for (int i = 0; i < 1000 && send(line, piece); ++i) handed += piece.size();
        ASSERT_GE(held_at.load(), 0) << c.what;
        EXPECT_LE(handed - size_t(held_at.load()), c.most_beyond) << c.what;
        line.close();
        hw::set_held_send_check(nullptr);
        hw::serial_reset();
    }
}

// ---- Standard input and output ----

// Runs `body` in a child whose standard input and output are `in` and `out`; its result is the
// child's exit code (0 for success, else the number of the check that failed).
int in_child(int in, int out, const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (in >= 0) dup2(in, STDIN_FILENO);
        if (out >= 0) dup2(out, STDOUT_FILENO);
        if (in == -2) ::close(STDIN_FILENO);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// What the child does on its line: opens it, receives "ping", sends "pong" and closes; then
// the shared descriptions must be as they were.
int ping_pong() {
    const int in_flags = fcntl(STDIN_FILENO, F_GETFL), out_flags = fcntl(STDOUT_FILENO, F_GETFL);
    StdioLine line;
    Received got;
    if (!line.open(0, got.callback())) return 1;
    if (line.has_rate()) return 2;
    if (!line.set_format(0, 0, 8) || !line.answers()) return 3;
    if (got.wait_for(4) != "ping") return 4;
    if (!line.send(reinterpret_cast<const uint8_t*>("pong"), 4)) return 5;
    if ((fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK) != (in_flags & O_NONBLOCK)) return 6;
    if ((fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) != (out_flags & O_NONBLOCK)) return 7;
    line.close();
    if (fcntl(STDIN_FILENO, F_GETFL) != in_flags || fcntl(STDOUT_FILENO, F_GETFL) != out_flags)
        return 8;
    return 0;
}

// SIGHUP is a caller on standard input and output hanging up. It must wake the door's wait by
// itself: a signal that comes while the door is busy (not inside poll, which EINTR would end)
// leaves the descriptor every wait of the door polls readable, so the next wait ends at once
// instead of sleeping to the next deadline. In a child: the hang-up is for the rest of a process.
TEST(StdioLine, SighupLeavesTheDoorsWaitWokenAndTheCallerHungUp) {
    EXPECT_EQ(in_child(-1, -1,
                       [] {
                           hw::host::catch_hangup();
                           uint64_t count;
                           while (::read(hw::host::line_wake_fd(), &count, sizeof count) > 0) {
                           }
                           pollfd wake{hw::host::line_wake_fd(), POLLIN, 0};
                           if (poll(&wake, 1, 0) != 0) return 1; // nothing woke it before
                           if (hw::host::terminal_hung_up()) return 2;
                           raise(SIGHUP); // handled before raise returns, outside any wait
                           if (!hw::host::terminal_hung_up()) return 3;
                           if (poll(&wake, 1, 0) != 1) return 4; // the wake the signal left
                           return 0;
                       }),
              0);
}

TEST(StdioLine, PipesAndASocketServeWithoutChangingTheSharedDescriptors) {
    {
        int to_door[2], from_door[2];
        ASSERT_EQ(pipe(to_door), 0);
        ASSERT_EQ(pipe(from_door), 0);
        ASSERT_EQ(::write(to_door[1], "ping", 4), 4);
        EXPECT_EQ(in_child(to_door[0], from_door[1], ping_pong), 0) << "pipes";
        char buf[8] = {};
        ::close(from_door[1]);
        EXPECT_EQ(::read(from_door[0], buf, sizeof buf), 4);
        EXPECT_STREQ(buf, "pong");
        for (int fd : {to_door[0], to_door[1], from_door[0]}) ::close(fd);
    }
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_EQ(::write(sv[0], "ping", 4), 4);
        EXPECT_EQ(in_child(sv[1], sv[1], ping_pong), 0) << "socket";
        char buf[8] = {};
        EXPECT_EQ(::read(sv[0], buf, sizeof buf), 4);
        EXPECT_STREQ(buf, "pong");
        ::close(sv[0]);
        ::close(sv[1]);
    }
}

TEST(StdioLine, ATerminalIsRawWhileOpenAndAsItWasAfter) {
    PtyPair pty;
    termios before = settings_of(pty.keep());
    before.c_cflag |= HUPCL;
    tcsetattr(pty.keep(), TCSANOW, &before);
    pty.write("ping");
    EXPECT_EQ(in_child(pty.keep(), pty.keep(),
                       [] {
                           StdioLine line;
                           Received got;
                           if (!line.open(0, got.callback())) return 1;
                           const termios raw = settings_of(STDIN_FILENO);
                           if (raw.c_lflag & (ECHO | ICANON | ISIG)) return 2;
                           if (raw.c_oflag & OPOST) return 3;
                           if (raw.c_cflag & HUPCL) return 5;
                           // Typed before the door came, it is there once the line is raw.
                           if (got.wait_for(4) != "ping") return 4;
                           line.close();
                           return 0;
                       }),
              0);
    const termios after = settings_of(pty.keep());
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    // The call stays up when the door lets go: HUPCL is cleared, the rest is as it was.
    EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
}

TEST(StdioLine, IsMissingWhenStandardInputIsClosedAndGoneAtItsEnd) {
    EXPECT_EQ(in_child(-2, -1,
                       [] {
                           StdioLine line;
                           return line.open(0, [](const uint8_t*, size_t) {}) ? 1 : 0;
                       }),
              0);
    int to_door[2];
    ASSERT_EQ(pipe(to_door), 0);
    ::close(to_door[1]); // the caller is gone before the door starts
    EXPECT_EQ(in_child(to_door[0], -1,
                       [] {
                           StdioLine line;
                           if (!line.open(0, [](const uint8_t*, size_t) {})) return 1;
                           return eventually([&] { return !line.carrier(); }) ? 0 : 2;
                       }),
              0);
    ::close(to_door[0]);
}

} // namespace
