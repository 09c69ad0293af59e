// The module's own pieces of the C runtime (Runtime.cpp), for the entry point.
#pragma once

// A function that checks no stack cookie: one that runs before the cookie is seeded, or that
// changes it. clang 14 knows only the GNU spelling.
#if defined(__clang__)
#define VZ_NO_STACK_COOKIE __attribute__((no_stack_protector))
#else
#define VZ_NO_STACK_COOKIE __declspec(safebuffers)
#endif

// Seeds the /GS stack cookie, unless the loader has.
extern "C" void __cdecl __security_init_cookie();

// Runs the compiler's dynamic initialisers of the module's variables, in order.
void RunInitializers();
