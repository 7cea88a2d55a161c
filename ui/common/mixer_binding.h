// The binding of the mixer library: found by its name in the program folder, checked by its
// information block, and called through its play command.
#pragma once

#include <string>
#include <vector>

namespace ui::mixer_binding {

// Loads the library and takes its "playbuffer" command. False (and silence) when it is missing
// or is not the mixer.
bool bind();

// Binds the mixer (bind) at the first call since the last unbind; later calls keep what that
// call found, or the library that bind_from bound. UI thread only.
void bind_at_first_need();

// The same as bind, from one folder only (the tests use it). A library already bound is unbound first.
bool bind_from(const std::string& folder);

// The mixer's "playbuffer": an image starts a sound, nullptr stops every sound. False when the
// library is not bound or refuses the image.
bool playbuffer(const std::vector<unsigned char>* image);

// Unloads the library, which stops and waits for every sound still playing. The next
// bind_at_first_need binds it again.
void unbind();

}  // namespace ui::mixer_binding
