// The object behind the buffer calls: one engine, and two buffers for every thread that calls
// it. Every buffer operation of every object runs under the class-wide PluginLock.
#pragma once

#include "../crypt/ICrypt.h"
#include "../platform/WinApi.h"
#include "IPlugin.h"
#include "TlsData.h"

class CipherPlugin : public IPlugin {
public:
    // Chooses the engine from TraceFlags and initialises it with the 128-byte key buffer;
    // throws when the object can't be made (no thread-local slot, no memory).
    explicit CipherPlugin(const unsigned char* key);
    ~CipherPlugin() override;
    CipherPlugin(const CipherPlugin&) = delete;
    CipherPlugin& operator=(const CipherPlugin&) = delete;

    unsigned char* TransformBuffer(unsigned char* data, int datalen, int* outLen) override;
    unsigned char* RestoreBuffer(unsigned char* data, int datalen, int* outLen) override;
    void FreeBuffer(unsigned char* buffer) override;

private:
    // The calling thread's record, made on first use.
    TlsData* GetTlsData();
    // Frees the engine, the slot and every record; returns the number of records.
    int Release();

    DWORD slot_ = TLS_OUT_OF_INDEXES;
    ICrypt* engine_ = nullptr;
    TlsData* records_ = nullptr;
};
