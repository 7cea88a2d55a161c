// The titles of the program's windows, by which the tests that run it as a process of its own
// find them on the desktop.
#pragma once

#include <string>

namespace test {

inline const std::string kMainTitle = "Keyrain V1.0   \u3000设计：Morvane";
inline const std::string kOptionsTitle = "练习选项";
inline const std::string kMusicTitle = "背景音乐";
inline const std::string kAboutTitle = "关于";
inline const std::string kResultsTitle = "您的练习时间到！";

}  // namespace test
