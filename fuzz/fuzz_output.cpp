// The output file against a plain concatenation: the input is a sequence of
// pieces, each a kind byte and a 3-byte size, whose contents come from the
// kind (zeros, 0xFF, the input's own bytes, data with zero runs). The file
// written must hold exactly the pieces, one after another.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "io/output_file.h"
#include "fuzz_common.h"

using namespace varqo;
using namespace varqo::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static OutputFile out;
    static const std::string path = varqo_fuzz::write_scratch_file("out.bin", nullptr, 0);
    constexpr size_t kMostBytes = 24u << 20;
    // The first byte says whether the destination exists (replaced) or is
    // new; both are written through a temporary file beside it.
    if (size && (data[0] & 1)) {
        varqo_fuzz::write_scratch_file("out.bin", data, 1);
    } else {
        unlink(path.c_str());
    }
    if (size) ++data, --size;
    if (!out.open(path.c_str())) std::abort();
    std::string expected;
    std::vector<char> piece;
    size_t cursor = 0;
    while (cursor + 4 <= size && expected.size() < kMostBytes) {
        const uint8_t kind = data[cursor];
        size_t n = (static_cast<size_t>(data[cursor + 1]) << 16 | data[cursor + 2] << 8 | data[cursor + 3]) % (4u << 20);
        cursor += 4;
        if (n == 0) n = 1;
        // Zeros after the piece: a scan that reads past its end sees a zero
        // block there. Without them the piece ends its allocation, where the
        // sanitizer sees any read past it.
        const size_t slack = (kind & 0x40) ? 8192 : 0;
        piece.assign(n + slack, 0);
        switch (kind & 3) {
        case 0: break;
        case 1: std::memset(piece.data(), 0xFF, n); break;
        case 2:
            for (size_t i = 0; i < n; ++i) piece[i] = static_cast<char>(cursor < size ? data[cursor + i % (size - cursor)] : i);
            break;
        default:
            // Data, then zeros from an offset the input chooses.
            for (size_t i = 0; i < n; ++i) piece[i] = static_cast<char>(i * 131 + 1 | 1);
            if (cursor < size) std::memset(piece.data() + data[cursor] * n / 256, 0, n - data[cursor] * n / 256);
        }
        expected.append(piece.data(), n);
        if ((kind & 0x80) && n <= 4096) {
            char* room = out.reserve(n);
            std::memcpy(room, piece.data(), n);
            out.commit(room + n);
        } else {
            // A copy of exactly n bytes, so that nothing lies behind it.
            std::vector<char> exact(piece.begin(), piece.begin() + static_cast<long>(n));
            out.write(slack ? piece.data() : exact.data(), n);
        }
    }
    if (!out.close()) std::abort();
    if (varqo_fuzz::read_file(path) != expected) std::abort();
    return 0;
}
