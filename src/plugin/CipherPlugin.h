// The object behind the buffer calls: one engine, and two buffers for every thread that calls
// it. The engine calls of TransformBuffer and RestoreBuffer of every object run under the
// class-wide PluginLock, which serialises them for the process; what else the calls do (the
// calling thread's record, the message size, growing the thread's buffer) needs no lock. The
// records are found through one thread-local slot for the whole module, whatever the number of
// objects, and RecordsLock guards their lists; it is never held across an engine call, so a
// thread's end never waits for an encryption.
#pragma once

#include "crypt/Engines.h"
#include "crypt/ICrypt.h"
#include "platform/HeapAllocated.h"
#include "platform/SystemCalls.h"
#include "plugin/IPlugin.h"
#include "plugin/TlsData.h"

class CipherPlugin : public IPlugin, public platform::HeapAllocated {
public:
    // A new object with the engine that the trace flags choose, set up with the 128-byte key
    // buffer; null, with its error line, when it can't be made (no thread-local slot, no
    // memory, an engine that fails to start).
    static CipherPlugin* Create(const unsigned char* key);
    // Whether an object made now derives its key from the password (its engine authenticates):
    // a derivation takes a good part of a second, so a caller that holds a lock for Create
    // derives the key before it takes the lock, and the object finds it kept
    // (crypt/DerivedKey.h).
    static bool DerivesKey();
    ~CipherPlugin() override;
    CipherPlugin(const CipherPlugin&) = delete;
    CipherPlugin& operator=(const CipherPlugin&) = delete;

    unsigned char* TransformBuffer(unsigned char* data, int datalen, int* outLen) override;
    unsigned char* RestoreBuffer(unsigned char* data, int datalen, int* outLen) override;
    void FreeBuffer(unsigned char* buffer) override;

    // Releases the calling thread's record, with its buffers, in every live object: the thread
    // is ending. Takes RecordsLock only.
    static void ReleaseThread();
    // Destroys every live object and every thread's table, and gives the slot back: the module
    // is unloaded, so none of them can be used again.
    static void DestroyAll();

private:
    CipherPlugin() = default;
    // The steps of construction that can fail; false after their error line.
    bool Start(const unsigned char* key, CryptEngine engine);
    // Takes the lowest free object number (and the module's slot, the first time); false
    // after an error line.
    bool Register();
    // The calling thread's record, made on first use; null when it can't be made.
    // The place looked at first holds it unless numbers collide; the rest is out of line.
    TlsData* GetTlsData() {
        auto* table = static_cast<ThreadRecords*>(sys::TlsGetValue(RecordSlot));
        if (table) {
            const ThreadRecords::Entry& first = table->entries[FirstIndex(table, number_)];
            if (first.number == number_ && first.record)
                return first.record;
        }
        return FindTlsData(table);
    }
    // The calling thread's record after the first place looked at: further along the table, or
    // made now.
    TlsData* FindTlsData(ThreadRecords* table);
    TlsData* NewTlsData(ThreadRecords* table);
    // Grows the buffer of one kind in the calling thread's `record` to the message size for
    // `datalen` plain bytes, which goes to *size; false, after an error line, when there is no
    // such message or memory, or when the plain bytes at `input` (if any) lie in that buffer.
    bool Reserve(const char* caller, TlsData* record, const unsigned char* input, int datalen,
                 unsigned char* TlsData::*buffer, size_t TlsData::*capacity, int* size);

    // The module's one thread-local slot: each thread's ThreadRecords. Taken by the first
    // object, given back at unload.
    static DWORD RecordSlot; // process-wide: written under RecordsLock

    size_t number_ = kUnnumbered; // the key of this object's records in every thread's table
    ICrypt* engine_ = nullptr;
    TlsData* records_ = nullptr;

    static constexpr size_t kUnnumbered = ~static_cast<size_t>(0);
};
