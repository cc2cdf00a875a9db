// The byte stream through which all traffic with the printer goes; the
// message protocol speaks over it. A failure comes back with the port's
// kind and what the link was doing ("writing to the printer: ...").
#pragma once

#include <cstddef>

#include "common/error.h"
#include "common/result.h"

class IByteLink {
public:
    virtual ~IByteLink() = default;
    virtual void Close() = 0;
    // Bytes delivered by the one read that returned data. Fails with
    // kTimedOut when nothing came, or with the port's kind when it failed.
    // With `slowPolling` each attempt waits before it reads.
    virtual tessivon::Result<std::size_t> Read(unsigned char* buffer, int capacity,
                                               bool slowPolling) = 0;
    // Every byte accepted, or why not.
    virtual tessivon::Status Write(const unsigned char* buffer, int length) = 0;
    // A long run of writes (the firmware's data) that may be in flight at
    // once; a write failing inside the run fails a later Write or the end of
    // the run. EndQueuedWrites waits for every write of the run and fails
    // when any failed. A link that cannot queue writes synchronously.
    virtual void BeginQueuedWrites() {}
    virtual tessivon::Status EndQueuedWrites() { return tessivon::Status(); }
};
