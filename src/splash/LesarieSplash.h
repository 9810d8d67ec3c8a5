#pragma once

// LesarieSplash: the start-up window of Lesarie, a shared library of its own.
// The program links it at load time and calls these three functions on its
// user-interface thread, after the QApplication object exists. Calls made
// without a QApplication, or from another thread, do nothing.
//
// Showsplash()     creates the splash window if needed, shows it and starts
//                  the hide timer (the window closes by itself after 20 s).
// Hidesplash()     stops the hide timer and closes (hides) the window.
// SetSplashText()  shows a zero-terminated 8-bit text in the Windows code page
//                  (windows-1252) as the progress line and lets pending events
//                  run. The caller keeps the buffer; the library copies it.
//
// No exception leaves these functions.

#if defined(__GNUC__)
#define LESARIE_SPLASH_API __attribute__((visibility("default")))
#else
#define LESARIE_SPLASH_API
#endif

#ifdef __cplusplus
#define LESARIE_SPLASH_NOEXCEPT noexcept
extern "C" {
#else
#define LESARIE_SPLASH_NOEXCEPT
#endif

LESARIE_SPLASH_API void Showsplash(void) LESARIE_SPLASH_NOEXCEPT;
LESARIE_SPLASH_API void Hidesplash(void) LESARIE_SPLASH_NOEXCEPT;
LESARIE_SPLASH_API void SetSplashText(const char* text) LESARIE_SPLASH_NOEXCEPT;

#ifdef __cplusplus
}
#endif
