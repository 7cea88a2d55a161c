/* The mixer library's boundary as a host sees it on x86-64 Linux and on 64-bit Windows: the
 * information block that its only export GetNewInf returns, the command records, and the cells
 * in which a host passes arguments and takes results. Texts are GBK, NUL-terminated. Plain C,
 * natural alignment (the same layout on both). */
#ifndef KEYRAIN_MIXER_H
#define KEYRAIN_MIXER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MIXER_FORMAT_NUMBER 20000101 /* 0x01312D65 */
#define MIXER_IDENTIFIER "R699837A9V634o2zUZED7U671249Z090"
#define MIXER_PLAYBUFFER_INDEX 5
#define MIXER_NOTIFY_HOST_FUNCTION 1 /* OnHostNotify message: p1 is the host's notify function */

/* Type codes of arguments and results. */
#define MIXER_TYPE_NONE 0u
#define MIXER_TYPE_INTEGER 0x80000301u
#define MIXER_TYPE_LOGICAL 0x80000002u
#define MIXER_TYPE_TEXT 0x80000004u
#define MIXER_TYPE_BYTES 0x80000005u

/* An argument or a result. For a byte set, `reference` is the address of its block: a 32-bit 1,
 * the 32-bit byte count, then the bytes; null when the argument is omitted. */
typedef struct Cell {
    union {
        int32_t integer; /* also a logical value: 1 true, 0 false */
        int32_t logical;
        const void* reference;
    } value;
    uint32_t type; /* a MIXER_TYPE_* code */
    uint32_t padding;
} Cell;

typedef void (*CommandEntry)(Cell* result, int32_t argCount, Cell* args);
typedef intptr_t (*HostNotifyFunction)(int32_t message, intptr_t p1, intptr_t p2);
typedef int32_t (*NotifyHandler)(int32_t message, intptr_t p1, intptr_t p2);

typedef struct ArgInfo {
    const char* name;
    const char* description;
    int16_t pictureIndex;
    int16_t pictureCount;
    uint32_t type;
    int32_t defaultValue;
    int32_t flags; /* 2: the argument may be omitted */
} ArgInfo;

typedef struct CommandInfo {
    const char* name;
    const char* englishName;
    const char* description; /* or null */
    int16_t category;        /* -1: a method of a data type */
    uint16_t flags;
    uint32_t resultType;
    uint16_t reserved;
    int16_t level;
    int16_t pictureIndex;
    int16_t pictureCount;
    int32_t argCount;
    const ArgInfo* args; /* argCount records, or null */
} CommandInfo;

typedef struct LibraryInfo {
    int32_t formatNumber; /* MIXER_FORMAT_NUMBER */
    const char* identifier;
    int32_t majorVersion;
    int32_t minorVersion;
    int32_t buildNumber;
    int32_t requiredHostMajor;
    int32_t requiredHostMinor;
    int32_t requiredRuntimeMajor;
    int32_t requiredRuntimeMinor;
    const char* name;
    int32_t language;
    const char* description;
    uint32_t stateFlags;
    const char* publisherName;
    const char* publisherPostalCode;
    const char* publisherAddress;
    const char* publisherTelephone;
    const char* publisherFax;
    const char* publisherEmail;
    const char* publisherHomePage;
    const char* otherInfo;
    int32_t dataTypeCount;
    const void* dataTypes;
    int32_t categoryCount;
    const char* categories; /* entries back to back, each NUL-terminated, then an empty one */
    int32_t commandCount;
    const CommandInfo* commands;
    const CommandEntry* commandEntries;
    const void* reserved1;
    const void* reserved2;
    NotifyHandler onHostNotify;
    const void* reserved3;
    const void* reserved4;
    int32_t constantCount;
    const void* constants;
    const void* reserved5;
} LibraryInfo;

typedef const LibraryInfo* (*GetNewInfFunction)(void);

/* The library's only export. */
const LibraryInfo* GetNewInf(void);

#ifdef __cplusplus
}
#endif

#endif
