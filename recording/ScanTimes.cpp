#include "ScanTimes.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

constexpr std::uint64_t Scans = TScanTimes::ChunkScans;
constexpr std::uint64_t ValueBytes = sizeof(std::int64_t);

// Bits into bytes, least significant first, as deflate packs them.
class TBitWriter {
public:
    explicit TBitWriter(std::vector<unsigned char>& out) : out_(out) {}
    void Put(std::uint32_t value, int bits) {
        pending_ |= static_cast<std::uint64_t>(value) << filled_;
        filled_ += bits;
        for (; filled_ >= 8; filled_ -= 8, pending_ >>= 8)
            out_.push_back(static_cast<unsigned char>(pending_ & 0xFF));
    }
    // Huffman codes go most significant bit first.
    void PutCode(std::uint32_t code, int bits) {
        std::uint32_t reversed = 0;
        for (int n = 0; n < bits; ++n, code >>= 1)
            reversed = (reversed << 1) | (code & 1);
        Put(reversed, bits);
    }
    void Finish() {
        if (filled_ > 0)
            out_.push_back(static_cast<unsigned char>(pending_ & 0xFF));
        pending_ = 0;
        filled_ = 0;
    }

private:
    std::vector<unsigned char>& out_;
    std::uint64_t pending_ = 0;
    int filled_ = 0;
};

// Deflate's fixed codes (RFC 1951, 3.2.6).
class TFixedDeflate {
public:
    explicit TFixedDeflate(std::vector<unsigned char>& out) : bits_(out) {
        bits_.Put(1, 1); // the last block
        bits_.Put(1, 2); // of fixed codes
    }
    void Literal(unsigned value) { Symbol(value); }
    // `length` bytes copied from `distance` bytes back; any length of 3 or more.
    void Copy(std::uint32_t distance, std::uint64_t length) {
        while (length > 0) {
            // Pieces of at most 258, none left shorter than 3.
            std::uint64_t piece = std::min<std::uint64_t>(length, 258);
            if (length > piece && length - piece < 3)
                piece = length - 3;
            Match(distance, static_cast<std::uint32_t>(piece));
            length -= piece;
        }
    }
    void End() {
        Symbol(256);
        bits_.Finish();
    }

private:
    void Symbol(unsigned symbol) {
        if (symbol < 144)
            bits_.PutCode(0x30 + symbol, 8);
        else if (symbol < 256)
            bits_.PutCode(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            bits_.PutCode(symbol - 256, 7);
        else
            bits_.PutCode(0xC0 + symbol - 280, 8);
    }
    void Match(std::uint32_t distance, std::uint32_t length) {
        static constexpr std::array<std::uint16_t, 29> LengthBase{
            3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr std::array<std::uint8_t, 29> LengthExtra{
            0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static constexpr std::array<std::uint16_t, 30> DistanceBase{
            1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        std::size_t code = LengthBase.size() - 1;
        while (LengthBase[code] > length)
            --code;
        Symbol(257 + static_cast<unsigned>(code));
        bits_.Put(length - LengthBase[code], LengthExtra[code]);
        std::size_t far = DistanceBase.size() - 1;
        while (DistanceBase[far] > distance)
            --far;
        bits_.PutCode(static_cast<std::uint32_t>(far), 5);
        bits_.Put(distance - DistanceBase[far], far < 4 ? 0 : static_cast<int>(far / 2 - 1));
    }

    TBitWriter bits_;
};

// Adler-32 as two sums modulo 65521.
struct TAdler {
    static constexpr std::uint64_t Modulus = 65521;
    std::uint64_t A = 1;
    std::uint64_t B = 0;

    void Take(unsigned char byte) {
        A = (A + byte) % Modulus;
        B = (B + A) % Modulus;
    }
    // `length` bytes of one value, at once: A grows by length × value, B by the sum of the
    // A's after each byte.
    void TakeRun(unsigned char value, std::uint64_t length) {
        B = (B + length % Modulus * A + value * (length * (length + 1) / 2 % Modulus)) % Modulus;
        A = (A + length % Modulus * value) % Modulus;
    }
    std::uint32_t Value() const { return static_cast<std::uint32_t>(B << 16 | A); }
};

// The sums over the lowest two byte planes, which every chunk shares.
TAdler LowPlanesSum() {
    TAdler sum;
    for (std::uint64_t n = 0; n < Scans; ++n)
        sum.Take(static_cast<unsigned char>(n & 0xFF));
    for (std::uint64_t n = 0; n < Scans; ++n)
        sum.Take(static_cast<unsigned char>(n >> 8 & 0xFF));
    return sum;
}

} // namespace

std::vector<unsigned char> ScanIndexChunk(std::uint64_t chunk) {
    static_assert(Scans == 65536, "the byte planes below assume chunks of 2^16 scans");
    static const TAdler lowPlanes = LowPlanesSum();
    std::vector<unsigned char> out{0x78, 0x01}; // zlib: deflate, 32 KiB window, no dictionary
    out.reserve(4096);
    TFixedDeflate deflate(out);
    // Plane 0, the lowest bytes: 0, 1, ..., 255 over and over.
    for (unsigned value = 0; value < 256; ++value)
        deflate.Literal(value);
    deflate.Copy(256, Scans - 256);
    // Plane 1: 256 of each value in turn.
    for (unsigned value = 0; value < 256; ++value) {
        deflate.Literal(value);
        deflate.Copy(1, 255);
    }
    // Planes 2 to 7: the chunk's number, the same in every scan.
    TAdler sum = lowPlanes;
    const std::uint64_t first = chunk * Scans;
    for (std::uint64_t plane = 2; plane < ValueBytes; ++plane) {
        const auto value = static_cast<unsigned char>(first >> (8 * plane) & 0xFF);
        deflate.Literal(value);
        deflate.Copy(1, Scans - 1);
        sum.TakeRun(value, Scans);
    }
    deflate.End();
    const std::uint32_t check = sum.Value();
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(check >> shift & 0xFF));
    return out;
}

THid TScanTimes::Create(hid_t group, const char* name) {
    const std::array<hsize_t, 1> empty{0};
    const THid space = Dataspace(empty, true);
    const THid create(H5Pcreate(H5P_DATASET_CREATE), "creating dataset properties");
    const std::array<hsize_t, 1> chunk{Scans};
    Check(H5Pset_chunk(create.Get(), 1, chunk.data()), "choosing the chunks");
    // Applied in this order when written, undone in the reverse order when read.
    Check(H5Pset_shuffle(create.Get()), "choosing the shuffle filter");
    Check(H5Pset_deflate(create.Get(), 1), "choosing the deflate filter");
    return THid(
        H5Dcreate2(group, name, H5T_STD_I64LE, space.Get(), H5P_DEFAULT, create.Get(), H5P_DEFAULT),
        std::string("creating dataset ") + name);
}

void TScanTimes::Follow(std::uint64_t scans) {
    if (scans != extent_)
        SetExtent(scans);
    try {
        // HDF5 writes a chunk only where the extent reaches.
        // Every run's first chunk is the same: a conversion of many short runs makes it once.
        static const std::vector<unsigned char> first = ScanIndexChunk(0);
        for (; chunksWritten_ * Scans < scans; ++chunksWritten_) {
            const auto bytes = chunksWritten_ == 0 ? first : ScanIndexChunk(chunksWritten_);
            const std::array<hsize_t, 1> offset{chunksWritten_ * Scans};
            Check(H5Dwrite_chunk(dataset_.Get(), H5P_DEFAULT, 0, offset.data(), bytes.size(),
                                 bytes.data()),
                  "writing the times");
        }
    } catch (const EHdf5Error&) {
        // No time without its value shows, as far as HDF5 still can; the next call goes on.
        try {
            SetExtent(std::min(scans, chunksWritten_ * Scans));
        } catch (const EHdf5Error&) {
            // HDF5 could not go on; the file keeps what its last flush made visible.
        }
        throw;
    }
}

void TScanTimes::SetExtent(std::uint64_t scans) {
    const std::array<hsize_t, 1> dims{scans};
    Check(H5Dset_extent(dataset_.Get(), dims.data()), "extending the times");
    // Shrinking drops the chunks beyond and fills the rest of the last: they are made anew.
    if (scans < extent_)
        chunksWritten_ = std::min(chunksWritten_, scans / Scans);
    extent_ = scans;
}
