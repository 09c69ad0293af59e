// The object behind the buffer calls: one engine, and two buffers for every thread that calls
// it. Every buffer operation of every object runs under the class-wide PluginLock, which also
// guards the list of live objects.
#pragma once

#include "crypt/ICrypt.h"
#include "platform/WinApi.h"
#include "plugin/IPlugin.h"
#include "plugin/TlsData.h"

class CipherPlugin : public IPlugin, public platform::HeapAllocated {
public:
    // A new object whose engine, chosen from TraceFlags, is set up with the 128-byte key
    // buffer; null, with its error line, when it can't be made (no thread-local slot, no
    // memory, an engine that fails to start).
    static CipherPlugin* Create(const unsigned char* key);
    ~CipherPlugin() override;
    CipherPlugin(const CipherPlugin&) = delete;
    CipherPlugin& operator=(const CipherPlugin&) = delete;

    unsigned char* TransformBuffer(unsigned char* data, int datalen, int* outLen) override;
    unsigned char* RestoreBuffer(unsigned char* data, int datalen, int* outLen) override;
    void FreeBuffer(unsigned char* buffer) override;

    // Releases the calling thread's record, with its buffers, in every live object: the thread
    // is ending.
    static void ReleaseThread();
    // Destroys every live object: the module is unloaded, so none of them can be used again.
    static void DestroyAll();

private:
    CipherPlugin() = default;
    // The steps of construction that can fail; false after their error line.
    bool Start(const unsigned char* key);
    // The calling thread's record, made on first use; null when it can't be made.
    TlsData* GetTlsData() {
        if (auto* record = static_cast<TlsData*>(TlsGetValue(slot_)))
            return record;
        return NewTlsData();
    }
    TlsData* NewTlsData();
    // The calling thread's record with the buffer of one kind grown to the message size for
    // `datalen` plain bytes, which goes to *size; null, after an error line, when there is none.
    TlsData* Reserve(const char* caller, int datalen, unsigned char* TlsData::*buffer,
                     size_t TlsData::*capacity, int* size);

    DWORD slot_ = TLS_OUT_OF_INDEXES;
    ICrypt* engine_ = nullptr;
    TlsData* records_ = nullptr;
    // The list of live objects, under PluginLock.
    CipherPlugin* previousLive_ = nullptr;
    CipherPlugin* nextLive_ = nullptr;
};
