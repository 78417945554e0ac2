/* Export markers of the engine library (libpulsor-engine, pulsor-engine.dll). */
#ifndef PULSOR_ENGINE_EXPORT_H
#define PULSOR_ENGINE_EXPORT_H

#if defined(_WIN32)
#if defined(PULSOR_ENGINE_BUILDING)
#define PULSOR_ENGINE_API __declspec(dllexport)
#elif defined(PULSOR_ENGINE_STATIC)
#define PULSOR_ENGINE_API
#else
#define PULSOR_ENGINE_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define PULSOR_ENGINE_API __attribute__((visibility("default")))
#else
#define PULSOR_ENGINE_API
#endif

/* The C functions are declared inside extern "C" blocks. */
#define PULSOR_C_API PULSOR_ENGINE_API

#endif /* PULSOR_ENGINE_EXPORT_H */
