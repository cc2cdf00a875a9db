// The SHA-256 digest of a file's bytes as they are read: the caller feeds
// every byte, in order, through Add() during the pass that also sums them,
// so what is compared with a catalog's digest is what was read and sent.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Add(const unsigned char* bytes, std::size_t count);
    // 64 lower-case hexadecimal digits; once, after the last Add().
    std::string FinishHex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
