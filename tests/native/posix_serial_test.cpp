// The POSIX serial backend against pty peers.
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "pty_peer.h"
#include "reader/bytes.h"

namespace {

using Clock = std::chrono::steady_clock;

class PosixSerial : public NativeLink {};

// Collects reads until at least want bytes are in. One read may return only part of what was sent,
// or nothing, and both count as success. The cap of 200 reads ends the loop if bytes go missing,
// and the caller's comparison then fails. The last chunk is appended whole, so the result can be
// longer than want.
std::vector<uint8_t> read_until(int n, size_t want) {
    std::vector<uint8_t> got;
    ReadChunk chunk;
    for (int i = 0; i < 200 && got.size() < want; ++i) {
        EXPECT_EQ(0, read_port(n, chunk));
        got.insert(got.end(), chunk.data, chunk.data + chunk.count);
    }
    return got;
}

// Whether some other opener could take the device now; a leaked descriptor would still
// hold the lock.
bool device_free(const PtyPeer& peer) {
    // For an ordinary user this open already fails while the terminal is in exclusive use; a
    // privileged one gets through and is stopped by the lock below. O_NOCTTY keeps the terminal
    // from becoming the test's controlling one.
    int fd = open(peer.path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing also drops the lock just taken, so the probe leaves the device as it found it.
    close(fd);
    return free;
}

// Whether the terminal behind fd is in exclusive use (TIOCEXCL).
bool exclusive(int fd) {
    // Starts at a value that is neither answer, so a failed ioctl reads as not exclusive besides
    // being reported.
    int on = -1;
    EXPECT_EQ(0, ioctl(fd, TIOCGEXCL, &on)) << strerror(errno);
    return on == 1;
}

TEST_F(PosixSerial, BytesCrossTheLineBothWays) {
    PtyPeer peer;
    peer.map_as(1);
    ASSERT_EQ(0, open_port(1, 38400, 0, 8, 0));

    // Every byte value, including the ones a cooked terminal would eat or translate.
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    // The backend writes on the slave side and the peer reads at the master; the second half of
    // the test goes the other way.
    ASSERT_EQ(0, write_port(1, all.data(), 256));
    EXPECT_EQ(all, peer.receive(256));

    peer.send(all);
    EXPECT_EQ(all, read_until(1, 256));
}

struct RateCase {
    uint32_t baud;
    speed_t speed;
};

TEST_F(PosixSerial, ConfiguresRawLineAtEachRate) {
    const RateCase rates[] = {{115200, B115200}, {57600, B57600}, {38400, B38400},
                              {19200, B19200},   {9600, B9600},   {4800, B4800}};
    PtyPeer peer;
    peer.map_as(2);
    for (const RateCase& r : rates) {
        SCOPED_TRACE(r.baud);
        ASSERT_EQ(0, open_port(2, r.baud, 0, 8, 0));
        termios tio;
        // The settings belong to the terminal and not to a descriptor, so the peer's own slave
        // shows what open_port set.
        ASSERT_EQ(0, tcgetattr(peer.slave, &tio));
        EXPECT_EQ(r.speed, cfgetispeed(&tio));
        EXPECT_EQ(r.speed, cfgetospeed(&tio));
        EXPECT_EQ(static_cast<tcflag_t>(CS8), tio.c_cflag & CSIZE);
        // No parity, one stop bit and no hardware flow control: the 0 passed for stop bits leaves
        // CSTOPB clear.
        EXPECT_EQ(0u, tio.c_cflag & (PARENB | CSTOPB | CRTSCTS));
        EXPECT_EQ(static_cast<tcflag_t>(CLOCAL | CREAD), tio.c_cflag & (CLOCAL | CREAD));
        EXPECT_EQ(0u, tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP));
        EXPECT_EQ(0u, tio.c_oflag & OPOST);
        EXPECT_EQ(0u, tio.c_lflag & (ICANON | ECHO | ISIG));
        // Needed before the next rate, because a port that is already open refuses to be opened
        // again.
        EXPECT_EQ(0, close_port(2));
    }
}

TEST_F(PosixSerial, RefusesRatesAndFormatsItCannotSet) {
    PtyPeer peer;
    peer.map_as(1);
    // Each entry has one unacceptable value: two rates, then a parity, a byte size and a stop bit
    // setting.
    struct {
        uint32_t baud;
        int parity, byte_size, stop_bits;
    } refused[] = {{1200, 0, 8, 0}, {0, 0, 8, 0}, {38400, 3, 8, 0}, {38400, 0, 9, 0},
                   {38400, 0, 8, 1}};
    for (const auto& r : refused) {
        EXPECT_EQ(ERR_SET_STATE, open_port(1, r.baud, r.parity, r.byte_size, r.stop_bits));
        // The device is already open when its settings are refused, so the failure path has to
        // give back the table entry, the lock and the exclusive use. One left behind would also
        // make the next round fail differently.
        EXPECT_EQ(PORT_EMPTY, port_table.handle[1]);
        EXPECT_TRUE(device_free(peer));
        EXPECT_FALSE(exclusive(peer.slave));
    }
    // After all the refusals the same device still opens with settings it accepts.
    EXPECT_EQ(0, open_port(1, 38400, 0, 8, 0));
}

TEST_F(PosixSerial, QuietReadReturnsNothingWithinAboutTenMilliseconds) {
    PtyPeer peer;
    peer.map_as(1);
    ASSERT_EQ(0, open_port(1, 38400, 0, 8, 0));
    ReadChunk chunk;
    // A leftover count must be overwritten with 0, or a caller would take old bytes for new ones.
    chunk.count = 77;
    auto start = Clock::now();
    EXPECT_EQ(0, read_port(1, chunk));
    auto took = Clock::now() - start;
    EXPECT_EQ(0u, chunk.count);
    // The lower bound shows that a quiet read waits instead of returning at once, so a polling
    // loop does not spin. The upper one is loose to allow for a busy machine.
    EXPECT_GE(took, std::chrono::milliseconds(5));
    EXPECT_LT(took, std::chrono::milliseconds(500));
}

// A refused open must leave the holder's exclusive use in place: a privileged opener gets
// past TIOCEXCL and is refused only by the lock, and must not clear what it never set.
TEST_F(PosixSerial, HeldDeviceCannotBeOpened) {
    PtyPeer peer;
    peer.map_as(1);
    // Two port numbers now lead to one device, which the second half of the test relies on.
    peer.map_as(2);

    // Another program holds it, exclusively.
    int other = open(peer.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(0, flock(other, LOCK_EX | LOCK_NB));
    ASSERT_EQ(0, ioctl(other, TIOCEXCL));
    EXPECT_EQ(ERR_OPEN, open_port(1, 38400, 0, 8, 0));
    EXPECT_EQ(PORT_EMPTY, port_table.handle[1]);
    EXPECT_TRUE(exclusive(other)) << "the other holder's exclusive use was cleared";
    // The peer's slave keeps the terminal open, so the exclusive flag would outlive the close and
    // block the open that follows.
    ioctl(other, TIOCNXCL);
    close(other);

    // This program holds it under another port number.
    ASSERT_EQ(0, open_port(1, 38400, 0, 8, 0));
    const int held = static_cast<int>(port_table.handle[1]);
    ASSERT_TRUE(exclusive(held));
    // flock treats separate opens as separate holders even within one process, so the lock refuses
    // the second port as it would another program.
    EXPECT_EQ(ERR_OPEN, open_port(2, 38400, 0, 8, 0));
    EXPECT_EQ(PORT_EMPTY, port_table.handle[2]);
    EXPECT_TRUE(exclusive(held)) << "port 1's exclusive use was cleared";

    // Its own release does clear it, for the next opener.
    EXPECT_EQ(0, close_port(1));
    // Asked through the peer's slave, since the held descriptor is closed by now.
    EXPECT_FALSE(exclusive(peer.slave));
}

TEST_F(PosixSerial, OpeningAnOpenPortKeepsTheLiveEntry) {
    PtyPeer peer;
    peer.map_as(1);
    ASSERT_EQ(0, open_port(1, 38400, 0, 8, 0));
    const intptr_t held = port_table.handle[1];
    // The different rate makes no difference: the open is refused and the handle is not replaced,
    // so the write below still reaches the peer.
    EXPECT_EQ(ERR_OPEN, open_port(1, 9600, 0, 8, 0));
    EXPECT_EQ(held, port_table.handle[1]);
    const uint8_t reqa[] = {0x02, 0x01, 0x21, 0xDD};
    EXPECT_EQ(0, write_port(1, reqa, 4));
    EXPECT_EQ(Bytes(reqa, reqa + 4), peer.receive(4));
}

TEST_F(PosixSerial, FailedOpensLeaveNothingBehind) {
    setenv("VMR410_COM3", "/nonexistent/vmr410-port", 1);
    EXPECT_EQ(ERR_OPEN, open_port(3, 38400, 0, 8, 0));
    EXPECT_EQ(PORT_EMPTY, port_table.handle[3]);

    // Opens, but is no terminal.
    setenv("VMR410_COM3", "/dev/null", 1);
    // The path opens this time, so the failure comes a step later, when the terminal settings are
    // read, and has its own error code.
    EXPECT_EQ(ERR_GET_STATE, open_port(3, 38400, 0, 8, 0));
    EXPECT_EQ(PORT_EMPTY, port_table.handle[3]);
    // A failed open registers nothing, so there is nothing to close.
    EXPECT_EQ(ERR_CLOSE, close_port(3));
}

TEST_F(PosixSerial, CloseReleasesThePortOnce) {
    PtyPeer peer;
    peer.map_as(1);
    EXPECT_EQ(ERR_CLOSE, close_port(1));
    ASSERT_EQ(0, open_port(1, 38400, 0, 8, 0));
    EXPECT_FALSE(device_free(peer));
    EXPECT_EQ(0, close_port(1));
    EXPECT_EQ(PORT_EMPTY, port_table.handle[1]);
    EXPECT_TRUE(device_free(peer));
    // The first close emptied the entry, so a second one reports an error instead of closing a
    // descriptor number that may since belong to something else.
    EXPECT_EQ(ERR_CLOSE, close_port(1));
    const uint8_t byte = 0;
    ReadChunk chunk;
    EXPECT_EQ(ERR_WRITE, write_port(1, &byte, 1));
    EXPECT_EQ(ERR_READ, read_port(1, chunk));
    ASSERT_EQ(0, open_port(1, 38400, 0, 8, 0));
}

TEST_F(PosixSerial, PortNumbersOutsideOneToFourAreRefused) {
    const uint8_t byte = 0;
    // 0 and 5 lie just outside the valid range of 1 to 4; the others are far off on either side.
    for (int n : {0, 5, -1, 1000}) {
        SCOPED_TRACE(n);
        ReadChunk chunk;
        chunk.count = 9;
        EXPECT_EQ(ERR_OPEN, open_port(n, 38400, 0, 8, 0));
        EXPECT_EQ(ERR_CLOSE, close_port(n));
        EXPECT_EQ(ERR_WRITE, write_port(n, &byte, 1));
        EXPECT_EQ(ERR_READ, read_port(n, chunk));
        // The count is cleared even when the read is refused, so a caller that ignores the error
        // sees no bytes.
        EXPECT_EQ(0u, chunk.count);
    }
    for (int n = 1; n <= PORT_COUNT; ++n) EXPECT_EQ(PORT_EMPTY, port_table.handle[n]);
}

TEST_F(PosixSerial, WriteOfNothingSendsNothing) {
    PtyPeer peer;
    peer.map_as(1);
    ASSERT_EQ(0, open_port(1, 38400, 0, 8, 0));
    const uint8_t byte = 0x02;
    EXPECT_EQ(0, write_port(1, &byte, 0));
    EXPECT_TRUE(peer.receive(0, 50).empty());
}

// Nobody drains the peer: once the line's buffers are full the write gives up.
TEST_F(PosixSerial, StalledLineEndsTheWrite) {
    PtyPeer peer;
    peer.map_as(1);
    ASSERT_EQ(0, open_port(1, 38400, 0, 8, 0));
    // 4 MiB is far more than a pty buffers, so the write cannot finish with nobody reading.
    std::vector<uint8_t> flood(4 << 20, 0x55);
    auto start = Clock::now();
    EXPECT_EQ(ERR_WRITE, write_port(1, flood.data(), static_cast<uint32_t>(flood.size())));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(PosixSerial, LineGoneMakesReadsFail) {
    ReadChunk chunk;
    {
        // The inner scope destroys the peer while port 1 stays open in the table. With the master
        // closed the line is gone, and a read must report that as an error and not as a quiet
        // line.
        PtyPeer peer;
        peer.map_as(1);
        ASSERT_EQ(0, open_port(1, 38400, 0, 8, 0));
    }
    EXPECT_EQ(ERR_READ, read_port(1, chunk));
    EXPECT_EQ(0u, chunk.count);
}

}  // namespace
