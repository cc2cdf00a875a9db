// The byte stream through which all traffic with the printer goes; the
// message protocol speaks over it.
#pragma once

class IByteLink {
public:
    virtual ~IByteLink() = default;
    virtual void Close() = 0;
    // Bytes delivered by the one read that returned data; 0 when nothing
    // came. With `slowPolling` each attempt waits before it reads.
    virtual int Read(unsigned char* buffer, int capacity, bool slowPolling) = 0;
    // `length` when every byte was accepted, 0 on failure.
    virtual int Write(const unsigned char* buffer, int length) = 0;
    // A long run of writes (the firmware's data) that may be in flight at
    // once; a write failing inside the run fails a later Write or the end of
    // the run. EndQueuedWrites waits for every write of the run and is false
    // when any failed. A link that cannot queue writes synchronously.
    virtual void BeginQueuedWrites() {}
    virtual bool EndQueuedWrites() { return true; }
};
