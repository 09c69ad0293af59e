// Kernel services over pthreads: locks, condition variables, time, ids and the heap; the
// environment is in Environment.cpp, files in Files.cpp. Nothing here throws, and every failure
// is an error value with its last-error code (kept beside the thread's slot values, in
// Tls.cpp). The module may hold its locks where these calls block, so the ones that are
// cancellation points run with cancellation held off.
#include "platform/posix/NoCancel.h"
#include "platform/posix/WinTypes.h"

#include <cstdlib>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/crypto.h>
void InitializeCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}
void EnterCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_lock(&section->mutex);
}
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
    return pthread_mutex_trylock(&section->mutex) == 0;
}
void LeaveCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_unlock(&section->mutex);
}
void DeleteCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_destroy(&section->mutex);
}

void InitializeConditionVariable(CONDITION_VARIABLE* variable) {
    *variable = CONDITION_VARIABLE{PTHREAD_COND_INITIALIZER};
}
// The section is held exactly once, as Windows requires, so the wait releases it whole.
BOOL SleepConditionVariableCS(CONDITION_VARIABLE* variable, CRITICAL_SECTION* section,
                              DWORD milliseconds) {
    if (milliseconds != INFINITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::NoCancel noCancel; // pthread_cond_wait is a cancellation point
    pthread_cond_wait(&variable->cond, &section->mutex);
    return TRUE;
}
void WakeAllConditionVariable(CONDITION_VARIABLE* variable) {
    pthread_cond_broadcast(&variable->cond);
}

void GetSystemTime(SYSTEMTIME* time) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc;
    gmtime_r(&now.tv_sec, &utc);
    time->wYear = static_cast<WORD>(utc.tm_year + 1900);
    time->wMonth = static_cast<WORD>(utc.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(utc.tm_wday);
    time->wDay = static_cast<WORD>(utc.tm_mday);
    time->wHour = static_cast<WORD>(utc.tm_hour);
    time->wMinute = static_cast<WORD>(utc.tm_min);
    time->wSecond = static_cast<WORD>(utc.tm_sec);
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    counter->QuadPart = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    return TRUE;
}
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    frequency->QuadPart = 1000000000;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(syscall(SYS_gettid));
}
DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

HANDLE GetProcessHeap() {
    static int heap;
    return &heap;
}
void* HeapAlloc(HANDLE, DWORD flags, size_t size) {
    return (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, size) : std::malloc(size);
}
BOOL HeapFree(HANDLE, DWORD, void* memory) {
    std::free(memory);
    return TRUE;
}
void SecureZeroMemory(void* memory, size_t size) {
    OPENSSL_cleanse(memory, size);
}
