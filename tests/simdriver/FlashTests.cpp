// The device's NOR flash and the console image kept in its session area.
#include "tests/simdriver/WireClient.h"
#include "tests/support/SimFixture.h"

#include <zlib.h>

using namespace simtest;

namespace
{
class FlashTest : public testsupport::SimDriverFixture
{
protected:
    // Plugs a device of the named profile and opens a Handle on its interface path; every helper
    // below dereferences handle, so each test calls this first. The ASSERT inside this void helper
    // ends only the helper, not the calling test.
    void open(const std::string& profile)
    {
        id = plug(profile);
        handle = std::make_unique<Handle>(driver().interfacePath(id));
        ASSERT_TRUE(handle->isOpen());
    }
    void TearDown() override
    {
        handle.reset();
        SimDriverFixture::TearDown();
    }
    sim::SimDevice& dev() { return driver().device(id); }

    // Returns the reply's result code. The tests expect 0 for success, 5 when the lock protects
    // the sector, 12 while the flash is busy and 3 for an address past the 2 MiB.
    std::uint32_t erase(std::uint32_t address)
    {
        return handle->command(frame(1, 0, 7, {address}), 308).result();
    }
    // The parameters are the address, the word count, then the words, and the frame length grows
    // by 4 bytes per word: two words give 36 + 8 = 44.
    std::uint32_t write(std::uint32_t address, const std::vector<std::uint32_t>& words)
    {
        std::vector<std::uint32_t> params{address, std::uint32_t(words.size())};
        params.insert(params.end(), words.begin(), words.end());
        return handle->command(frame(1, 2, 72, params, 36 + 4 * words.size()), 308).result();
    }
    std::uint32_t lock(bool on)
    {
        return handle->command(frame(1, 5, 7, {on ? 1u : 0u}), 308).result();
    }
    // Answers 12 for as many polls as setFlashBusyPolls allows after the last erase or write, then
    // 0.
    std::uint32_t status() { return handle->command(frame(1, 3, 8, {}, 28), 308).result(); }
    // The result is only EXPECTed, so a failed read still returns count words. The data words
    // start at reply parameter 2.
    std::vector<std::uint32_t> read(std::uint32_t address, std::uint32_t count)
    {
        const Reply r = handle->command(frame(1, 1, 8, {address, count}), 308);
        EXPECT_EQ(r.result(), 0u);
        std::vector<std::uint32_t> words;
        for (std::uint32_t i = 0; i < count; ++i)
            words.push_back(r.param(2 + i));
        return words;
    }
    // Reads the simulated flash directly, without the wire protocol, and assembles the bytes
    // little-endian: bytes 78 56 34 12 give 0x12345678. b[3] is widened before the 24-bit shift
    // because shifting the promoted int would overflow for bytes of 0x80 and above.
    std::uint32_t flashWord(std::uint32_t address)
    {
        const auto b = dev().readFlashBytes(address, 4);
        return std::uint32_t(b[0]) | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24;
    }

    sim::DeviceId id = 0;
    std::unique_ptr<Handle> handle;
};

// NOR semantics: a write can only clear bits (the new value is old AND written), and an erase sets
// every bit of a sector back to 1.
TEST_F(FlashTest, WritesOnlyClearBitsAndEraseSetsTheWholeSector)
{
    open("marrowick2");
    // In setFlashBusyPolls the first count applies after an erase and the second after a write, as
    // the busy test's status sequence shows. Zero lets each operation finish at once.
    dev().setFlashBusyPolls(0, 0);
    // Devices start locked, so the lock is released before sector 0x20000 can be erased.
    ASSERT_EQ(lock(false), 0u);
    ASSERT_EQ(erase(0x20000), 0u);
    ASSERT_EQ(write(0x20000, {0xF0F0F0F0, 0x12345678}), 0u);
    ASSERT_EQ(write(0x20000, {0xFF00FF00, 0xFFFFFFFF}), 0u);
    // 0xF0F0F0F0 AND 0xFF00FF00 gives 0xF000F000, 0x12345678 AND 0xFFFFFFFF leaves that word
    // unchanged, and the third word was never written, so it still reads erased.
    EXPECT_EQ(read(0x20000, 3), (std::vector<std::uint32_t>{0xF000F000, 0x12345678, 0xFFFFFFFF}));

    // Sector sizes: 8 KiB below 0x10000, 64 KiB above; the address is rounded down.
    const struct
    {
        // eraseAt is the address passed to erase; first and last are the first and last words of
        // the sector it should clear.
        std::uint32_t eraseAt, first, last;
    } sectors[] = {
        {0x3004, 0x2000, 0x3FFC},
        {0xE000, 0xE000, 0xFFFC},
        {0x12344, 0x10000, 0x1FFFC},
        {0x1FFFFC, 0x1F0000, 0x1FFFFC},
    };
    // Zeroes the sector's edge words and the words just outside it, erases, and checks that only
    // the edges came back as 0xFFFFFFFF. For example 0x12344 lies in the 64 KiB region, so it
    // rounds down to 0x10000 and the sector ends at 0x1FFFC.
    for (const auto& s : sectors)
    {
        SCOPED_TRACE(s.eraseAt);
        // For the last sector, s.last + 4 is 0x200000, which lies past the flash, so the guard
        // skips it both here and below.
        for (std::uint32_t a : {s.first - 4, s.first, s.last, s.last + 4})
            if (a < 0x200000)
                dev().writeFlashBytes(a, {0, 0, 0, 0});
        ASSERT_EQ(erase(s.eraseAt), 0u);
        EXPECT_EQ(flashWord(s.first), 0xFFFFFFFFu);
        EXPECT_EQ(flashWord(s.last), 0xFFFFFFFFu);
        EXPECT_EQ(flashWord(s.first - 4), 0u) << "the sector below is untouched";
        if (s.last + 4 < 0x200000)
        {
            EXPECT_EQ(flashWord(s.last + 4), 0u) << "the sector above is untouched";
        }
    }
    // 0x200000 is the first address past the end of the flash.
    EXPECT_EQ(erase(0x200000), 3u) << "beyond the 2 MiB";
    // Three of the four erases are not at a sector start and are recorded as violations; 0xE000
    // begins its own 8 KiB sector and is not.
    expectViolations(
        {"Flash Erase of 0x3004", "Flash Erase of 0x12344", "Flash Erase of 0x1ffffc"});
}

TEST_F(FlashTest, BusyFlashAnswersBusyAndIgnoresAccesses)
{
    open("marrowick2");
    // After an erase, two status polls answer busy; after a write, one does.
    dev().setFlashBusyPolls(2, 1);
    ASSERT_EQ(lock(false), 0u);
    ASSERT_EQ(erase(0x30000), 0u);
    // While busy, erase, read and write answer busy and change nothing.
    EXPECT_EQ(write(0x30000, {0}), 12u);
    EXPECT_EQ(erase(0x40000), 12u);
    // Sent raw because the read helper EXPECTs a result of 0.
    EXPECT_EQ(handle->command(frame(1, 1, 8, {0x30000, 1}), 308).result(), 12u);
    EXPECT_EQ(driver().violations().size(), 3u) << "each access to a busy flash is recorded";
    // Cleared so that the expectations that follow start with no violations.
    driver().clearViolations();

    EXPECT_EQ(status(), 12u);
    EXPECT_EQ(status(), 12u);
    // The third poll is the first to report done, which matches the erase's two busy polls; only
    // then does the erased word become visible.
    EXPECT_EQ(status(), 0u);
    EXPECT_EQ(flashWord(0x30000), 0xFFFFFFFFu);
    ASSERT_EQ(write(0x30000, {0x1234}), 0u);
    EXPECT_EQ(status(), 12u);
    EXPECT_EQ(status(), 0u);
    EXPECT_EQ(flashWord(0x30000), 0x1234u);
}

TEST_F(FlashTest, LockProtectsEverythingButTheSessionSectors)
{
    // The image is 13392 bytes (0x3450), so it ends at 0xB450, inside the 8 KiB sector
    // 0xA000..0xBFFF.
    open("marrowick2"); // session at 0x8000: its image spans the sectors 0x8000 and 0xA000
    dev().setFlashBusyPolls(0, 0);
    EXPECT_TRUE(dev().flashLocked()) << "devices start locked";
    const auto* dspProfile = sim::findProfile("kestrane12a");
    // The DSP capability is checked first, so a change to that profile shows up here rather than
    // as a failed lock expectation.
    ASSERT_TRUE(dspProfile != nullptr && (dspProfile->flags & sim::caps::dsp) != 0);
    EXPECT_FALSE(driver().device(plug("kestrane12a")).flashLocked())
        << "a device with a DSP has no lock to release";
    // The reply's first parameter is the session base, which is 0x8000 for this profile.
    const Reply base = handle->command(frame(1, 4, 6), 32);
    ASSERT_EQ(base.output.size(), 32u);
    EXPECT_EQ(base.param(0), 0x8000u);

    const struct
    {
        std::uint32_t address;
        // session marks addresses in a sector the lock leaves writable; 0xB450 is past the image
        // but in its last sector, while 0xC000 starts the next, protected sector.
        bool session;
    } cases[] = {{0x6000, false}, {0x8000, true},  {0xA000, true},
                 {0xB450, true},  {0xC000, false}, {0x20000, false}};
    // With the lock on, a session sector is erased and then takes 0x55. A protected sector refuses
    // both operations with 5 and keeps its zeroed word. With the lock off, every sector accepts
    // both operations.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.address);
        ASSERT_EQ(lock(true), 0u);
        dev().writeFlashBytes(c.address, {0, 0, 0, 0});
        EXPECT_EQ(erase(c.address), c.session ? 0u : 5u);
        EXPECT_EQ(flashWord(c.address), c.session ? 0xFFFFFFFFu : 0u);
        EXPECT_EQ(write(c.address, {0x55}), c.session ? 0u : 5u);

        ASSERT_EQ(lock(false), 0u);
        EXPECT_EQ(erase(c.address), 0u);
        EXPECT_EQ(write(c.address, {0x55}), 0u);
        EXPECT_EQ(flashWord(c.address), 0x55u);
    }
    // A write that runs from a session sector into a protected one is refused whole.
    ASSERT_EQ(lock(true), 0u);
    // Two words from 0xBFFC cover 0xBFFC and 0xC000; the second word falls in a protected sector,
    // so nothing is written.
    EXPECT_EQ(write(0xBFFC, {1, 2}), 5u);
    // 0xB450 is the only case address that is not a sector start, and it is erased once locked and
    // once unlocked.
    expectViolations({"Flash Erase of 0xb450", "Flash Erase of 0xb450"});
}

TEST_F(FlashTest, FlashReadBoundsItsCount)
{
    open("marrowick2");
    // A count of 65 is one more than a read may return; the violation shows it as p1 = 0x41.
    EXPECT_EQ(handle->command(frame(1, 1, 8, {0x8000, 65}), 308).result(), 3u);
    expectViolations({"Flash Read p1 = 0x41"});
    // Two words starting at the last word would run past 0x200000, so the read is refused; one
    // word there is allowed.
    EXPECT_EQ(handle->command(frame(1, 1, 8, {0x1FFFFC, 2}), 308).result(), 3u);
    EXPECT_EQ(read(0x1FFFFC, 1), (std::vector<std::uint32_t>{0xFFFFFFFF}));
}

// Reads the whole image as the console does, in blocks of 64 words.
std::vector<std::uint32_t> readSession(Handle& h)
{
    // 3348 words make the 13392-byte image. Offsets are in words, so the blocks go 0, 64, 128 and
    // so on, and the 53rd block at offset 3328 delivers the last 20 words.
    std::vector<std::uint32_t> image;
    while (image.size() < 3348)
    {
        const Reply r = h.command(frame(0, 3, 8, {std::uint32_t(image.size()), 64}), 292);
        EXPECT_EQ(r.output.size(), 292u);
        EXPECT_EQ(r.result(), 0u);
        const std::uint32_t n = r.param(1);
        EXPECT_EQ(n, std::min<std::uint32_t>(64, 3348 - std::uint32_t(image.size())));
        // Stops if the device delivers nothing, so a short image cannot make the loop run forever.
        if (n == 0)
            break;
        for (std::uint32_t i = 0; i < n; ++i)
            image.push_back(r.param(2 + i));
    }
    return image;
}

Bytes toBytes(const std::vector<std::uint32_t>& words)
{
    // Copies in host byte order, which is the order the flash bytes are compared in.
    Bytes b(words.size() * 4);
    std::memcpy(b.data(), words.data(), b.size());
    return b;
}

std::uint32_t swap32(std::uint32_t v)
{
    // Reverses the byte order: 0x11223344 becomes 0x44332211.
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// What the console holds after reading: the byte-wise part swapped back.
std::vector<std::uint32_t> asConsoleHoldsIt(std::vector<std::uint32_t> image)
{
    // Byte offset 7312 is word 1828; every word from there to the end is swapped.
    for (std::size_t i = 7312 / 4; i < image.size(); ++i)
        image[i] = swap32(image[i]);
    return image;
}

TEST_F(FlashTest, SessionImageReadsBackAsFlashHoldsIt)
{
    for (const char* profile : {"marrowick2", "kestrane12"}) // both session bases
    {
        SCOPED_TRACE(profile);
        open(profile);
        const std::uint32_t base = dev().sessionBase();
        // Mark the byte-wise part so that a missing or doubled swap shows.
        dev().writeFlashBytes(base + 7312, {'a', 'b', 'c', 'd', 'e', 0});

        const auto held = asConsoleHoldsIt(readSession(*handle));
        ASSERT_EQ(held.size(), 3348u);
        EXPECT_EQ(toBytes(held), dev().readFlashBytes(base, 13392));
        // Word 0 holds the image's own word count.
        EXPECT_EQ(held[0], 3348u);
        EXPECT_EQ(held[2], 512u);
        EXPECT_EQ(held[7], 48000u);
        // 0x01000000 is the gain word of 0 dB: expectedGain(0) gives 10^0 × 2^24 = 16777216.
        EXPECT_EQ(held[6432 / 4], 0x01000000u);
        EXPECT_EQ(held[6592 / 4 + 39], 0x01000000u);
        const Bytes bytes = dev().defaultSessionImage();
        // The CRC in word 1 covers bytes 8..13391, which leaves out the count and the CRC itself;
        // zlib's crc32 is seeded with 0.
        EXPECT_EQ(held[1], std::uint32_t(crc32(0, bytes.data() + 8, 13392 - 8)))
            << "the default image carries its CRC";
    }
}

TEST_F(FlashTest, ConsoleSyncRoundTripKeepsTheCrcConsistent)
{
    open("marrowick2");
    const std::uint32_t base = dev().sessionBase();
    auto held = asConsoleHoldsIt(readSession(*handle));
    const Bytes before = toBytes(held);
    // Word 1 read straight from flash is the stored CRC.
    const std::uint32_t flashCrc = read(base + 4, 1)[0];
    EXPECT_EQ(std::uint32_t(crc32(0, before.data() + 8, 13392 - 8)), flashCrc)
        << "an unchanged image compares equal";

    // Change a name byte and a gain, recompute the CRC, and write it back as the final sync
    // does: lock, erase the session sectors waiting for the flash, write 64-word chunks.
    held[6432 / 4] = 0x00800000;
    Bytes changed = toBytes(held);
    changed[7312 + 2] = 'Z';
    // The byte edit is copied back into the word form; the word-1 CRC is set afterwards, and
    // because the CRC starts at byte 8 it does not cover itself.
    std::memcpy(held.data(), changed.data(), changed.size());
    held[1] = std::uint32_t(crc32(0, changed.data() + 8, 13392 - 8));

    ASSERT_EQ(lock(true), 0u);
    // Erases 0x8000 and 0xA000; 0xC000 is not below base + 13392 = 0xB450. Status is polled after
    // each erase until the flash stops answering busy, whatever busy count the device has.
    for (std::uint32_t a = base; a < base + 13392; a += 0x2000)
    {
        ASSERT_EQ(erase(a), 0u);
        while (status() == 12)
        {
        }
    }
    // Writes 53 chunks, 52 of 64 words and a final one of 20, each at the word offset converted to
    // bytes.
    for (std::uint32_t w = 0; w < 3348; w += 64)
    {
        const std::uint32_t n = std::min<std::uint32_t>(64, 3348 - w);
        ASSERT_EQ(write(base + 4 * w, {held.begin() + w, held.begin() + w + n}), 0u);
    }
    ASSERT_EQ(lock(false), 0u);

    // The words are written in console-held form, so the read-back, after its swap and the swap
    // back, must equal held.
    const auto reread = asConsoleHoldsIt(readSession(*handle));
    EXPECT_EQ(reread, held);
    const Bytes again = toBytes(reread);
    EXPECT_EQ(std::uint32_t(crc32(0, again.data() + 8, 13392 - 8)), read(base + 4, 1)[0]);
}

TEST_F(FlashTest, SessionBlocksNearTheEndDeliverWhatIsLeft)
{
    open("marrowick2");
    const struct
    {
        std::uint32_t offset, wanted, delivered;
    } cases[] = {{3340, 64, 8},  {3347, 64, 1}, {3348, 64, 0},
                 {10000, 64, 0}, {0, 100, 64},  {5, 3, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.offset);
        const Reply r = handle->command(frame(0, 3, 8, {c.offset, c.wanted}), 292);
        EXPECT_EQ(r.result(), 0u);
        // The reply echoes the requested offset as parameter 0 and the delivered count as
        // parameter 1.
        EXPECT_EQ(r.param(0), c.offset);
        EXPECT_EQ(r.param(1), c.delivered);
    }
    expectViolations({"ReadSessionBlock p1 = 0x64"});
}
} // namespace
