#include "CipherPlugin.h"

#include <cstring>
#include <new>

#include "../crypt/CNGWinCrypt.h"
#include "../crypt/NoCrypt.h"
#include "../crypt/WinCrypt.h"
#include "../trace/Locks.h"
#include "../trace/LogFile.h"
#include "../trace/TraceFlags.h"

namespace {

constexpr size_t kInitialBufferSize = 1024;

// The engine that TraceFlags select for a new object.
ICrypt* NewEngine(uint32_t traceFlags) {
    if (traceFlags & TRACE_NO_CRYPT)
        return new NoCrypt();
    if (traceFlags & TRACE_WIN_CRYPT)
        return new WinCrypt();
    return new CNGWinCrypt();
}

} // namespace

CipherPlugin::CipherPlugin(const unsigned char* key) {
    LogTrace("CipherPlugin::ctor(): called"); // also loads TraceFlags before the engine choice
    slot_ = TlsAlloc();
    if (slot_ == TLS_OUT_OF_INDEXES) {
        LogError("CipherPlugin::ctor(): TlsAlloc failed, 0x%lx",
                 static_cast<unsigned long>(GetLastError()));
        throw std::bad_alloc();
    }
    try {
        TlsData* record = GetTlsData();
        GrowBuffer(record->transformBuffer, record->transformCapacity, kInitialBufferSize);
        GrowBuffer(record->restoreBuffer, record->restoreCapacity, kInitialBufferSize);
        engine_ = NewEngine(TraceFlags.load(std::memory_order_relaxed));
        engine_->Init(key); // a failed engine keeps its status and refuses every message
    } catch (...) {
        Release();
        throw;
    }
}

CipherPlugin::~CipherPlugin() {
    LogTrace("CipherPlugin::dtor(): called");
    int count = Release();
    LogTrace("CipherPlugin::dtor(): %d TLS data cleaned up", count);
}

int CipherPlugin::Release() {
    delete engine_;
    engine_ = nullptr;
    if (slot_ != TLS_OUT_OF_INDEXES)
        TlsFree(slot_);
    slot_ = TLS_OUT_OF_INDEXES;
    int count = 0;
    for (TlsData* record = records_; record;) {
        TlsData* next = record->next;
        ReleaseBuffer(record->restoreBuffer, record->restoreCapacity);
        ReleaseBuffer(record->transformBuffer, record->transformCapacity);
        delete record;
        record = next;
        ++count;
    }
    records_ = nullptr;
    return count;
}

TlsData* CipherPlugin::GetTlsData() {
    if (auto* record = static_cast<TlsData*>(TlsGetValue(slot_)))
        return record;
    auto* record = new TlsData();
    {
        ScopedLock lock(PluginLock);
        TlsData** tail = &records_;
        while (*tail)
            tail = &(*tail)->next;
        *tail = record;
    }
    if (!TlsSetValue(slot_, record))
        throw std::bad_alloc(); // the record stays listed and goes with the object
    return record;
}

unsigned char* CipherPlugin::TransformBuffer(unsigned char* data, int datalen, int* outLen) {
    ScopedLock lock(PluginLock);
    try {
        if (!data) {
            LogError("CipherPlugin::TransformBuffer: Input buffer is NULL");
            return nullptr;
        }
        if (!outLen) {
            LogError("CipherPlugin::TransformBuffer: outLen is NULL");
            return nullptr;
        }
        int size = datalen < 0 ? 0 : engine_->GetEncryptSize(datalen);
        if (size <= 0) {
            *outLen = 0;
            LogError("CipherPlugin::TransformBuffer: no message for datalen=%d", datalen);
            return nullptr;
        }
        *outLen = size;
        TlsData* record = GetTlsData();
        GrowBuffer(record->transformBuffer, record->transformCapacity, static_cast<size_t>(size));
        // Zero plain bytes still make a whole message, the one the peer expects to read.
        CryptStatus status = engine_->Encrypt(data, datalen, record->transformBuffer, size,
                                              record->transformCapacity);
        if (status < 0) {
            LogError("CipherPlugin::TransformBuffer: Encrypt failed 0x%lx", LogCode(status));
            std::memset(record->transformBuffer, 0, static_cast<size_t>(size));
        }
        return record->transformBuffer;
    } catch (...) {
        *outLen = 0;
        LogError("CipherPlugin::TransformBuffer: out of memory");
        return nullptr;
    }
}

unsigned char* CipherPlugin::RestoreBuffer(unsigned char* data, int datalen, int* outLen) {
    ScopedLock lock(PluginLock);
    try {
        if (!outLen) {
            LogError("CipherPlugin::RestoreBuffer: outLen is NULL");
            return nullptr;
        }
        if (!data) {
            int size = datalen < 0 ? 0 : engine_->GetEncryptSize(datalen);
            if (size <= 0) {
                *outLen = 0;
                LogError("CipherPlugin::RestoreBuffer: no message for datalen=%d", datalen);
                return nullptr;
            }
            *outLen = size;
            TlsData* record = GetTlsData();
            GrowBuffer(record->restoreBuffer, record->restoreCapacity, static_cast<size_t>(size));
            return record->restoreBuffer;
        }
        *outLen = 0;
        if (datalen < 0) {
            LogError("CipherPlugin::RestoreBuffer: no message for datalen=%d", datalen);
            return nullptr;
        }
        TlsData* record = GetTlsData();
        if (datalen > 0) {
            if (static_cast<size_t>(datalen) > record->restoreCapacity) {
                LogError("CipherPlugin::RestoreBuffer: message of %d bytes exceeds the restore "
                         "buffer of %lu bytes",
                         datalen, static_cast<unsigned long>(record->restoreCapacity));
                return record->restoreBuffer;
            }
            CryptStatus status = engine_->Decrypt(record->restoreBuffer, datalen, data, outLen);
            if (status < 0) {
                LogError("CipherPlugin::RestoreBuffer: Decrypt failed 0x%lx", LogCode(status));
                *outLen = 0;
            }
        }
        return record->restoreBuffer;
    } catch (...) {
        if (outLen)
            *outLen = 0;
        LogError("CipherPlugin::RestoreBuffer: out of memory");
        return nullptr;
    }
}

void CipherPlugin::FreeBuffer(unsigned char* buffer) {
    try {
        LogTrace("CipherPlugin::FreeBuffer(): called for address=%p", static_cast<void*>(buffer));
        TlsData* record = GetTlsData();
        if (buffer && buffer == record->restoreBuffer)
            ReleaseBuffer(record->restoreBuffer, record->restoreCapacity);
        if (buffer && buffer == record->transformBuffer)
            ReleaseBuffer(record->transformBuffer, record->transformCapacity);
    } catch (...) {
        LogError("CipherPlugin::FreeBuffer: out of memory");
    }
}
