#include "plugin/CipherPlugin.h"

#include "crypt/CNGWinCrypt.h"
#include "crypt/NoCrypt.h"
#include "crypt/WinCrypt.h"
#include "trace/Locks.h"
#include "trace/LogFile.h"
#include "trace/TraceFlags.h"

namespace {

constexpr size_t kInitialBufferSize = 1024;

CipherPlugin* LiveObjects = nullptr; // under PluginLock

// The engine that TraceFlags select for a new object; null without memory.
ICrypt* NewEngine(uint32_t traceFlags) {
    if (traceFlags & TRACE_NO_CRYPT)
        return new NoCrypt();
    if (traceFlags & TRACE_WIN_CRYPT)
        return new WinCrypt();
    return new CNGWinCrypt();
}

// Takes `record` out of the list that starts at `head`.
void Unlink(TlsData*& head, TlsData* record) {
    for (TlsData** link = &head; *link; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            return;
        }
    }
}

} // namespace

CipherPlugin* CipherPlugin::Create(const unsigned char* key) {
    auto* plugin = new CipherPlugin();
    if (!plugin) {
        LogError("CipherPlugin::ctor(): out of memory");
        return nullptr;
    }
    if (!plugin->Start(key)) {
        delete plugin;
        return nullptr;
    }
    ScopedLock lock(PluginLock);
    plugin->nextLive_ = LiveObjects;
    if (LiveObjects)
        LiveObjects->previousLive_ = plugin;
    LiveObjects = plugin;
    return plugin;
}

bool CipherPlugin::Start(const unsigned char* key) {
    LogTrace("CipherPlugin::ctor(): called"); // also loads TraceFlags before the engine choice
    slot_ = TlsAlloc();
    if (slot_ == TLS_OUT_OF_INDEXES) {
        LogError("CipherPlugin::ctor(): TlsAlloc failed, 0x%lx",
                 static_cast<unsigned long>(GetLastError()));
        return false;
    }
    TlsData* record = GetTlsData();
    if (!record ||
        !GrowBuffer(record->transformBuffer, record->transformCapacity, kInitialBufferSize) ||
        !GrowBuffer(record->restoreBuffer, record->restoreCapacity, kInitialBufferSize)) {
        LogError("CipherPlugin::ctor(): out of memory");
        return false;
    }
    engine_ = NewEngine(TraceFlags.load(std::memory_order_relaxed));
    if (!engine_) {
        LogError("CipherPlugin::ctor(): out of memory");
        return false;
    }
    // An engine that can't start would refuse every message: no object is better than one
    // that only looks like it works.
    CryptStatus status = engine_->Init(key);
    if (status < 0) {
        LogError("CipherPlugin::ctor(): engine set-up failed 0x%lx", LogCode(status));
        return false;
    }
    return true;
}

CipherPlugin::~CipherPlugin() {
    LogTrace("CipherPlugin::dtor(): called");
    {
        // An object whose construction failed was never listed.
        ScopedLock lock(PluginLock);
        if (previousLive_ || LiveObjects == this) {
            (previousLive_ ? previousLive_->nextLive_ : LiveObjects) = nextLive_;
            if (nextLive_)
                nextLive_->previousLive_ = previousLive_;
        }
    }
    delete engine_;
    engine_ = nullptr;
    if (slot_ != TLS_OUT_OF_INDEXES)
        TlsFree(slot_);
    int count = 0;
    while (TlsData* record = records_) {
        records_ = record->next;
        ReleaseRecord(record);
        ++count;
    }
    LogTrace("CipherPlugin::dtor(): %d TLS data cleaned up", count);
}

void CipherPlugin::ReleaseThread() {
    ScopedLock lock(PluginLock);
    for (CipherPlugin* plugin = LiveObjects; plugin; plugin = plugin->nextLive_) {
        auto* record = static_cast<TlsData*>(TlsGetValue(plugin->slot_));
        if (!record)
            continue;
        TlsSetValue(plugin->slot_, nullptr);
        Unlink(plugin->records_, record);
        ReleaseRecord(record);
    }
}

void CipherPlugin::DestroyAll() {
    for (;;) {
        CipherPlugin* plugin;
        {
            ScopedLock lock(PluginLock);
            plugin = LiveObjects;
        }
        if (!plugin)
            return;
        delete plugin;
    }
}

TlsData* CipherPlugin::NewTlsData() {
    auto* record = new TlsData();
    if (!record)
        return nullptr;
    if (!TlsSetValue(slot_, record)) {
        delete record;
        return nullptr;
    }
    ScopedLock lock(PluginLock);
    TlsData** tail = &records_;
    while (*tail)
        tail = &(*tail)->next;
    *tail = record;
    return record;
}

inline TlsData* CipherPlugin::Reserve(const char* caller, int datalen,
                                      unsigned char* TlsData::*buffer, size_t TlsData::*capacity,
                                      int* size) {
    *size = datalen < 0 ? 0 : engine_->GetEncryptSize(datalen);
    if (*size <= 0) {
        LogError("CipherPlugin::%s: no message for datalen=%d", caller, datalen);
        return nullptr;
    }
    TlsData* record = GetTlsData();
    if (!record || !GrowBuffer(record->*buffer, record->*capacity, static_cast<size_t>(*size))) {
        LogError("CipherPlugin::%s: out of memory", caller);
        return nullptr;
    }
    return record;
}

unsigned char* CipherPlugin::TransformBuffer(unsigned char* data, int datalen, int* outLen) {
    ScopedLock lock(PluginLock);
    if (!data) {
        LogError("CipherPlugin::TransformBuffer: Input buffer is NULL");
        return nullptr;
    }
    if (!outLen) {
        LogError("CipherPlugin::TransformBuffer: outLen is NULL");
        return nullptr;
    }
    *outLen = 0;
    int size = 0;
    TlsData* record = Reserve("TransformBuffer", datalen, &TlsData::transformBuffer,
                              &TlsData::transformCapacity, &size);
    if (!record)
        return nullptr;
    // Zero plain bytes still make a whole message, the one the peer expects to read.
    CryptStatus status =
        engine_->Encrypt(data, datalen, record->transformBuffer, size, record->transformCapacity);
    if (status < 0) {
        // No buffer at all: a host must not send a message that only looks like one.
        LogError("CipherPlugin::TransformBuffer: Encrypt failed 0x%lx", LogCode(status));
        return nullptr;
    }
    *outLen = size;
    return record->transformBuffer;
}

unsigned char* CipherPlugin::RestoreBuffer(unsigned char* data, int datalen, int* outLen) {
    ScopedLock lock(PluginLock);
    if (!outLen) {
        LogError("CipherPlugin::RestoreBuffer: outLen is NULL");
        return nullptr;
    }
    *outLen = 0;
    if (!data) {
        int size = 0;
        TlsData* record = Reserve("RestoreBuffer", datalen, &TlsData::restoreBuffer,
                                  &TlsData::restoreCapacity, &size);
        if (!record)
            return nullptr;
        record->restorePlainLength = datalen;
        *outLen = size;
        return record->restoreBuffer;
    }
    if (datalen < 0) {
        LogError("CipherPlugin::RestoreBuffer: no message for datalen=%d", datalen);
        return nullptr;
    }
    TlsData* record = GetTlsData();
    if (!record) {
        LogError("CipherPlugin::RestoreBuffer: out of memory");
        return nullptr;
    }
    if (datalen == 0)
        return record->restoreBuffer;
    // One first phase answers one message: the host's destination holds exactly the plain
    // length that it asked for there, and a message may not put more (or less) into it.
    int plainLength = record->restorePlainLength;
    record->restorePlainLength = -1;
    if (plainLength < 0) {
        LogError("CipherPlugin::RestoreBuffer: no first phase on this thread");
        return record->restoreBuffer;
    }
    if (static_cast<size_t>(datalen) > record->restoreCapacity) {
        LogError("CipherPlugin::RestoreBuffer: message of %d bytes exceeds the restore buffer of "
                 "%lu bytes",
                 datalen, static_cast<unsigned long>(record->restoreCapacity));
        return record->restoreBuffer;
    }
    CryptStatus status =
        engine_->Decrypt(record->restoreBuffer, datalen, data, plainLength, outLen);
    if (status < 0) {
        LogError("CipherPlugin::RestoreBuffer: Decrypt failed 0x%lx", LogCode(status));
        *outLen = 0;
    }
    return record->restoreBuffer;
}

void CipherPlugin::FreeBuffer(unsigned char* buffer) {
    LogTrace("CipherPlugin::FreeBuffer(): called for address=%p", static_cast<void*>(buffer));
    TlsData* record = GetTlsData();
    if (!record)
        return;
    if (buffer && buffer == record->restoreBuffer) {
        ReleaseBuffer(record->restoreBuffer, record->restoreCapacity);
        record->restorePlainLength = -1;
    }
    if (buffer && buffer == record->transformBuffer)
        ReleaseBuffer(record->transformBuffer, record->transformCapacity);
}
