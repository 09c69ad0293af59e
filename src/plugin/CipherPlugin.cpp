#include "plugin/CipherPlugin.h"

#include <cstring>

#include "crypt/EngineMaker.h"
#include "platform/SystemCalls.h"
#include "plugin/ObjectsAndThreads.h"
#include "trace/Locks.h"
#include "trace/LogFile.h"

namespace {

constexpr size_t kInitialBufferSize = 1024;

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

DWORD CipherPlugin::RecordSlot = TLS_OUT_OF_INDEXES; // process-wide: written under RecordsLock

CipherPlugin* CipherPlugin::Create(const unsigned char* key) {
    auto* plugin = new CipherPlugin();
    if (!plugin) {
        LogError("CipherPlugin::ctor(): out of memory");
        return nullptr;
    }
    if (!plugin->Start(key, ChosenEngine())) {
        delete plugin;
        return nullptr;
    }
    return plugin;
}

bool CipherPlugin::DerivesKey() {
    return RowOf(ChosenEngine()).authenticates;
}

bool CipherPlugin::Register() {
    bool noSlot = false;
    DWORD slotError = 0;
    bool registered = false;
    {
        ScopedLock lock(RecordsLock);
        if (RecordSlot == TLS_OUT_OF_INDEXES) {
            RecordSlot = sys::TlsAlloc();
            noSlot = RecordSlot == TLS_OUT_OF_INDEXES;
            if (noSlot)
                slotError = sys::GetLastError();
        }
        registered = !noSlot && AddObject(this, &number_);
    }
    if (registered)
        return true;
    if (noSlot)
        LogError("CipherPlugin::ctor(): TlsAlloc failed, 0x%lx", LogCode(slotError));
    else
        LogError("CipherPlugin::ctor(): out of memory");
    return false;
}

bool CipherPlugin::Start(const unsigned char* key, CryptEngine engine) {
    LogTrace("CipherPlugin::ctor(): called");
    if (!Register())
        return false;
    TlsData* record = GetTlsData();
    if (!record ||
        !GrowBuffer(record->transformBuffer, record->transformCapacity, kInitialBufferSize) ||
        !GrowBuffer(record->restoreBuffer, record->restoreCapacity, kInitialBufferSize)) {
        LogError("CipherPlugin::ctor(): out of memory");
        return false;
    }
    engine_ = NewEngine(engine);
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
    // The key is text with zeros behind it, so an empty one is sixteen zero bytes to the CBC
    // engines: their messages are readable by anyone (the GCM engine does not start without a
    // key). The host must set the password first.
    if (key[0] == 0 && engine != CryptEngine::NoCrypt)
        LogError("CipherPlugin::ctor(): no key set: messages use an all-zero key");
    return true;
}

CipherPlugin::~CipherPlugin() {
    LogTrace("CipherPlugin::dtor(): called");
    delete engine_;
    engine_ = nullptr;
    int count = 0;
    {
        ScopedLock lock(RecordsLock);
        if (number_ != kUnnumbered)
            RemoveObject(number_);
        while (TlsData* record = records_) {
            records_ = record->next;
            FindEntry(record->thread, number_)->record = nullptr; // the number stays
            ReleaseRecord(record);
            ++count;
        }
    }
    LogTrace("CipherPlugin::dtor(): %d TLS data cleaned up", count);
}

void CipherPlugin::ReleaseThread() {
    if (RecordSlot == TLS_OUT_OF_INDEXES)
        return;
    auto* table = static_cast<ThreadRecords*>(sys::TlsGetValue(RecordSlot));
    if (!table)
        return;
    sys::TlsSetValue(RecordSlot, nullptr);
    ScopedLock lock(RecordsLock);
    for (size_t index = 0; index <= table->mask; ++index) {
        const ThreadRecords::Entry& entry = table->entries[index];
        if (entry.record) {
            Unlink(ObjectAt(entry.number)->records_, entry.record);
            ReleaseRecord(entry.record);
        }
    }
    UnlistThread(table);
}

void CipherPlugin::DestroyAll() {
    for (;;) {
        CipherPlugin* plugin = nullptr;
        {
            ScopedLock lock(RecordsLock);
            plugin = AnyObject();
            if (!plugin) {
                ReleaseObjectsAndThreads();
                if (RecordSlot != TLS_OUT_OF_INDEXES)
                    sys::TlsFree(RecordSlot);
                RecordSlot = TLS_OUT_OF_INDEXES;
                return;
            }
        }
        delete plugin;
    }
}

TlsData* CipherPlugin::FindTlsData(ThreadRecords* table) {
    if (table) {
        if (TlsData* record = FindEntry(table, number_)->record)
            return record;
    }
    return NewTlsData(table);
}

TlsData* CipherPlugin::NewTlsData(ThreadRecords* table) {
    if (!table) {
        table = new ThreadRecords();
        if (!table)
            return nullptr;
        if (!sys::TlsSetValue(RecordSlot, table)) {
            delete table;
            return nullptr;
        }
        ScopedLock lock(RecordsLock);
        ListThread(table);
    }
    auto* record = new TlsData();
    if (!record)
        return nullptr;
    record->thread = table;
    ScopedLock lock(RecordsLock); // other threads clear entries in the table
    if (!AddRecord(table, number_, record)) {
        delete record;
        return nullptr;
    }
    TlsData** tail = &records_;
    while (*tail)
        tail = &(*tail)->next;
    *tail = record;
    return record;
}

inline bool CipherPlugin::Reserve(const char* caller, TlsData* record, const unsigned char* input,
                                  int datalen, unsigned char* TlsData::*buffer,
                                  size_t TlsData::*capacity, int* size) {
    *size = datalen < 0 ? 0 : engine_->GetEncryptSize(datalen);
    if (*size <= 0) {
        LogError("CipherPlugin::%s: no message for datalen=%d", caller, datalen);
        return false;
    }
    // The message would overwrite its own input, and a larger buffer would free it first.
    if (input &&
        Overlaps(input, static_cast<size_t>(datalen), record->*buffer, record->*capacity)) {
        LogError("CipherPlugin::%s: input lies in the buffer that the message goes to", caller);
        return false;
    }
    if (!GrowBuffer(record->*buffer, record->*capacity, static_cast<size_t>(*size))) {
        LogError("CipherPlugin::%s: out of memory", caller);
        return false;
    }
    return true;
}

unsigned char* CipherPlugin::TransformBuffer(unsigned char* data, int datalen, int* outLen) {
    if (!data) {
        LogError("CipherPlugin::TransformBuffer: Input buffer is NULL");
        return nullptr;
    }
    if (!outLen) {
        LogError("CipherPlugin::TransformBuffer: outLen is NULL");
        return nullptr;
    }
    *outLen = 0;
    // The calling thread's own record and the message size need no lock; only the engine's
    // work does, and the thread's table stands for the thread in PluginLock.
    TlsData* record = GetTlsData();
    if (!record) {
        LogError("CipherPlugin::TransformBuffer: out of memory");
        return nullptr;
    }
    int size = 0;
    if (!Reserve("TransformBuffer", record, data, datalen, &TlsData::transformBuffer,
                 &TlsData::transformCapacity, &size))
        return nullptr;
    // Zero plain bytes still make a whole message, the one the peer expects to read.
    CryptStatus status;
    {
        ScopedPluginLock lock(record->thread);
        status = engine_->Encrypt(data, datalen, record->transformBuffer, size,
                                  record->transformCapacity);
    }
    if (status < 0) {
        // No buffer at all: a host must not send a message that only looks like one.
        LogError("CipherPlugin::TransformBuffer: Encrypt failed 0x%lx", LogCode(status));
        return nullptr;
    }
    *outLen = size;
    return record->transformBuffer;
}

unsigned char* CipherPlugin::RestoreBuffer(unsigned char* data, int datalen, int* outLen) {
    if (!outLen) {
        LogError("CipherPlugin::RestoreBuffer: outLen is NULL");
        return nullptr;
    }
    *outLen = 0;
    TlsData* record = GetTlsData();
    if (!record) {
        LogError("CipherPlugin::RestoreBuffer: out of memory");
        return nullptr;
    }
    if (!data) {
        int size = 0;
        if (!Reserve("RestoreBuffer", record, nullptr, datalen, &TlsData::restoreBuffer,
                     &TlsData::restoreCapacity, &size))
            return nullptr;
        record->restorePlainLength = datalen;
        *outLen = size;
        return record->restoreBuffer;
    }
    // No message to read: the restore buffer, with no plain bytes, as for a length of 0.
    if (datalen < 0)
        LogError("CipherPlugin::RestoreBuffer: no message for datalen=%d", datalen);
    if (datalen <= 0)
        return record->restoreBuffer;
    // The host's destination has room for the plain length that the thread's last first phase
    // asked for, and a message may not put more into it; fewer plain bytes arrive with their
    // number. That length holds for every message read into the same buffer until the next
    // first phase.
    int plainLength = record->restorePlainLength;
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
    CryptStatus status;
    {
        ScopedPluginLock lock(record->thread);
        status = engine_->Decrypt(record->restoreBuffer, datalen, data, plainLength, outLen);
    }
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
