#include "mixer_binding.h"

#include <cstdint>
#include <cstring>
#include <filesystem>

#include "mixer.h"
#include "platform.h"
#include "program_folder.h"

namespace ui::mixer_binding {

namespace {

void* g_library = nullptr;
CommandEntry g_playbuffer = nullptr;
bool g_tried = false;  // bind_at_first_need has tried since the last unbind

// The host's notification function, handed over with message 1. The mixer never calls it.
intptr_t host_notify(int32_t, intptr_t, intptr_t) { return 0; }


// The library of the folder is the mixer when its information block says so: its format number,
// its identifier and a play command at its place. Anything else is let go again.
bool bind_from_folder(const std::filesystem::path& folder) {
    unbind();
    if (folder.empty()) return false;
    void* library = open_library(folder / kMixerLibraryFile);
    if (!library) return false;
    auto get = reinterpret_cast<GetNewInfFunction>(library_function(library, "GetNewInf"));
    const LibraryInfo* info = get ? get() : nullptr;
    const bool ours = info && info->formatNumber == MIXER_FORMAT_NUMBER && info->identifier &&
                      std::strcmp(info->identifier, MIXER_IDENTIFIER) == 0 &&
                      info->commandCount > MIXER_PLAYBUFFER_INDEX && info->commandEntries &&
                      info->commandEntries[MIXER_PLAYBUFFER_INDEX];
    if (!ours) {
        close_library(library);
        return false;
    }
    if (info->onHostNotify)
        info->onHostNotify(MIXER_NOTIFY_HOST_FUNCTION, reinterpret_cast<intptr_t>(&host_notify), 0);
    g_library = library;
    g_playbuffer = info->commandEntries[MIXER_PLAYBUFFER_INDEX];
    return true;
}

}  // namespace

bool bind_from(const std::string& folder) { return bind_from_folder(folder); }

bool bind() { return bind_from_folder(program_folder()); }

void bind_at_first_need() {
    if (g_library || g_tried) return;
    g_tried = true;
    bind();
}

bool playbuffer(const std::vector<unsigned char>* image) {
    if (!g_playbuffer) return false;
    Cell result{};
    result.type = MIXER_TYPE_LOGICAL;
    Cell argument{};
    argument.type = MIXER_TYPE_BYTES;
    std::vector<unsigned char> block;
    if (image) {
        if (image->size() > 0x7FFFFFFFu) return false;
        // The byte set as a host hands it over: a 32-bit 1, the 32-bit count, the bytes.
        const int32_t one = 1;
        const int32_t count = int32_t(image->size());
        block.resize(8 + image->size());
        std::memcpy(block.data(), &one, 4);
        std::memcpy(block.data() + 4, &count, 4);
        if (!image->empty()) std::memcpy(block.data() + 8, image->data(), image->size());
        argument.value.reference = block.data();
    }
    g_playbuffer(&result, 1, &argument);
    return result.value.logical != 0;
}

void unbind() {
    g_tried = false;
    if (!g_library) return;
    g_playbuffer = nullptr;
    close_library(g_library);  // the library stops and waits for every sound before it goes
    g_library = nullptr;
}

}  // namespace ui::mixer_binding
