/* Shared spellings of the public format headers (drvfb/settings.h,
 * drvfb/commands.h): constant tables and small functions that are constant
 * expressions in C++ and plain static data and inline functions in C. */
#ifndef DRVFB_FORMATS_H
#define DRVFB_FORMATS_H

#ifdef __cplusplus
#define DRVFB_TABLE inline constexpr
#define DRVFB_INLINE constexpr inline
#else
#define DRVFB_TABLE static const
#define DRVFB_INLINE static inline
#endif

#endif
