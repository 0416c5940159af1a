/* zelcom builds with hidden visibility: only what ZEL_COM_EXPORT marks leaves
 * the library. Plain C reads it too, for the C entry points of abi.h. */
#ifndef ZEL_COM_COM_EXPORT_H
#define ZEL_COM_COM_EXPORT_H

#define ZEL_COM_EXPORT __attribute__((visibility("default")))

#endif /* ZEL_COM_COM_EXPORT_H */
