/* A library that looks like the mixer but is not it: a wrong identifier or format number. */
#include <stddef.h>
#include <string.h>

#include "mixer.h"

static int played;

static void Play(Cell* result, int32_t argCount, Cell* args) {
    (void)argCount;
    (void)args;
    played = 1;
    result->value.logical = 1;
}

static const CommandEntry kEntries[6] = {Play, Play, Play, Play, Play, Play};

static LibraryInfo info;

const LibraryInfo* GetNewInf(void) {
    info.formatNumber = FAKE_FORMAT_NUMBER;
    info.identifier = FAKE_IDENTIFIER;
    info.commandCount = 6;
    info.commandEntries = kEntries;
    return &info;
}
