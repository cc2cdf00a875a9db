// The byte-stream device through which all traffic with the printer goes.
#pragma once

class CCharacterInterface {
public:
    virtual ~CCharacterInterface() {}
    // Nonzero when the device is connected.
    virtual int Open() = 0;
    virtual void Close() = 0;
    // Bytes delivered by the one read that returned data; 0 when nothing came.
    virtual int Read(unsigned char* buffer, int capacity, int slowPolling) = 0;
    // `length` when every byte was accepted, 0 on failure.
    virtual int Write(const unsigned char* buffer, int length) = 0;
};
