/* Included first into every translation unit of the release build and of the libraries that
   scripts/release builds for it.
   glibc 2.35 gave hypot and hypotf new versions; the earlier ones compute the same, and binding to
   them keeps the program running on older systems. */
#if defined(__x86_64__) && defined(__linux__)
__asm__(".symver hypot,hypot@GLIBC_2.2.5");
__asm__(".symver hypotf,hypotf@GLIBC_2.2.5");
#endif
