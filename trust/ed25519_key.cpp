#include "trust/ed25519_key.h"

#include <gcrypt.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "trust/libgcrypt.h"

using tessivon::Error;
using tessivon::ErrorKind;

namespace {

// Plain numbers modulo the field's prime, released with the table that made
// them. Only libgcrypt's general arithmetic is used here, which takes any
// value; its curve code is what must not see a bad key.
class Numbers {
public:
    explicit Numbers(const Libgcrypt& library) : m_library(library) {}
    ~Numbers() {
        for (gcry_mpi_t number : m_made) m_library.mpiRelease(number);
    }
    Numbers(const Numbers&) = delete;
    Numbers& operator=(const Numbers&) = delete;

    gcry_mpi_t Small(unsigned long value) {
        gcry_mpi_t number = Made(m_library.mpiNew(0));
        m_library.mpiSetUi(number, value);
        return number;
    }
    // `bytes` as an unsigned big-endian number; nothing when it does not scan.
    gcry_mpi_t BigEndian(const unsigned char* bytes, std::size_t count) {
        gcry_mpi_t number = nullptr;
        if (m_library.mpiScan(&number, GCRYMPI_FMT_USG, bytes, count, nullptr) != 0) return nullptr;
        return Made(number);
    }
    gcry_mpi_t Add(gcry_mpi_t a, gcry_mpi_t b) { return Op(m_library.mpiAddm, a, b); }
    gcry_mpi_t Sub(gcry_mpi_t a, gcry_mpi_t b) { return Op(m_library.mpiSubm, a, b); }
    gcry_mpi_t Mul(gcry_mpi_t a, gcry_mpi_t b) { return Op(m_library.mpiMulm, a, b); }
    gcry_mpi_t Pow(gcry_mpi_t a, gcry_mpi_t b) { return Op(m_library.mpiPowm, a, b); }
    void SetModulus(gcry_mpi_t modulus) { m_modulus = modulus; }

private:
    gcry_mpi_t Made(gcry_mpi_t number) {
        m_made.push_back(number);
        return number;
    }
    template <typename Operation>
    gcry_mpi_t Op(Operation operation, gcry_mpi_t a, gcry_mpi_t b) {
        gcry_mpi_t result = Made(m_library.mpiNew(0));
        operation(result, a, b, m_modulus);
        return result;
    }

    const Libgcrypt& m_library;
    std::vector<gcry_mpi_t> m_made;
    gcry_mpi_t m_modulus = nullptr;
};

Error NotUsable(const std::string& why) { return Error(ErrorKind::kRefused, why); }

}  // namespace

tessivon::Status CheckEd25519PublicKey(const std::array<std::uint8_t, 32>& key) {
    // y is the key read as a little-endian number without its top bit, the
    // sign of x.
    std::array<unsigned char, 32> y{};
    std::reverse_copy(key.begin(), key.end(), y.begin());
    y[0] &= 0x7f;
    // libgcrypt 1.10 aborts on a y that does not fill its four (on 32-bit
    // systems eight) number words, and no signer's key comes close to such
    // a value: one random key in two thousand million has its top 31 bits
    // zero. Refused before anything else looks at it.
    if (std::all_of(y.begin(), y.begin() + 4, [](unsigned char b) { return b == 0; })) {
        return NotUsable("a value far below any signer's key (too small a y)");
    }

    std::string problem;
    const std::optional<Libgcrypt> library = OpenLibgcrypt(&problem);
    if (!library) return Error(ErrorKind::kFailed, "the key cannot be checked: " + problem);
    Numbers numbers(*library);
    // p = 2^255 - 19.
    std::array<unsigned char, 32> primeBytes;
    primeBytes.fill(0xff);
    primeBytes[0] = 0x7f;
    primeBytes[31] = 0xed;
    gcry_mpi_t prime = numbers.BigEndian(primeBytes.data(), primeBytes.size());
    gcry_mpi_t value = numbers.BigEndian(y.data(), y.size());
    if (prime == nullptr || value == nullptr) {
        return Error(ErrorKind::kFailed, "the key cannot be checked: a number does not scan");
    }
    numbers.SetModulus(prime);
    if (library->mpiCmp(value, prime) >= 0) {
        return NotUsable("not an Ed25519 point as RFC 8032 encodes it (y is not below 2^255 - 19)");
    }
    gcry_mpi_t one = numbers.Small(1);
    gcry_mpi_t zero = numbers.Small(0);
    // d = -121665 / 121666; division is multiplication by the inverse,
    // a^(p-2) by Fermat.
    gcry_mpi_t primeLessTwo = numbers.Sub(prime, numbers.Small(2));
    gcry_mpi_t d = numbers.Mul(numbers.Sub(zero, numbers.Small(121665)),
                               numbers.Pow(numbers.Small(121666), primeLessTwo));
    // On the curve -x^2 + y^2 = 1 + d x^2 y^2: x^2 = (y^2 - 1) / (d y^2 + 1),
    // which must be a square: by Euler, (x^2)^((p-1)/2) is 1 (or x^2 is 0).
    gcry_mpi_t ySquared = numbers.Mul(value, value);
    gcry_mpi_t xSquared =
        numbers.Mul(numbers.Sub(ySquared, one),
                    numbers.Pow(numbers.Add(numbers.Mul(d, ySquared), one), primeLessTwo));
    gcry_mpi_t halfOrder =
        numbers.Mul(numbers.Sub(prime, one), numbers.Pow(numbers.Small(2), primeLessTwo));
    const bool xIsZero = library->mpiCmpUi(xSquared, 0) == 0;
    if (!xIsZero && library->mpiCmpUi(numbers.Pow(xSquared, halfOrder), 1) != 0) {
        return NotUsable("not a point of the Ed25519 curve");
    }
    // The points of order 1, 2, 4 and 8 are the ones with x = 0, y = 0 or
    // x^2 = -y^2 (doubling an order-8 point gives one with y = 0): a
    // signature by such a "key" proves nothing.
    if (xIsZero || library->mpiCmpUi(value, 0) == 0 ||
        library->mpiCmpUi(numbers.Add(xSquared, ySquared), 0) == 0) {
        return NotUsable("a point of small order, which no signer's key is");
    }
    return tessivon::Status();
}
