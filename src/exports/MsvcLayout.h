// The table of an IPlugin object as Microsoft's x64 compiler lays it out, which is what Windows
// VNC hosts are built with: one deleting-destructor slot, called with `this` and flags (bit 0:
// free the memory), then the other virtual functions in order, each taking `this` first. On x64
// a member function passes `this` as the first argument, so plain functions fill the slots.
#pragma once

struct MsvcPluginTable {
    void* (*destroy)(void* self, unsigned int flags);
    unsigned char* (*transformBuffer)(void* self, unsigned char* data, int datalen, int* outLen);
    unsigned char* (*restoreBuffer)(void* self, unsigned char* data, int datalen, int* outLen);
    void (*freeBuffer)(void* self, unsigned char* buffer);
};
