// The table of live objects by number and the list of every thread's table of records: what a
// thread's end looks its objects up in, and what unloading frees. Every call is made under
// RecordsLock.
#pragma once

#include <cstddef>

class CipherPlugin;
struct ThreadRecords;

// Puts `plugin` into the table under the lowest free number, which goes to *number; the table
// grows when every number is taken. False without memory; then nothing changed.
bool AddObject(CipherPlugin* plugin, size_t* number);
// Frees the number of an object that is being destroyed.
void RemoveObject(size_t number);
// The live object of `number`.
CipherPlugin* ObjectAt(size_t number);
// The live object of the lowest number; null when there is none.
CipherPlugin* AnyObject();

// Adds a thread's new table to the list.
void ListThread(ThreadRecords* table);
// Takes `table` out of the list and frees it.
void UnlistThread(ThreadRecords* table);

// Frees every thread's table and the table of objects, which holds none any more.
void ReleaseObjectsAndThreads();
