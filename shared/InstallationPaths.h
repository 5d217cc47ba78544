#pragma once
// Every fixed place of the installation under "C:\Korvan", in one list, so
// that the launcher, the replacer and the start-up globals name the same files.
#include <string_view>

namespace korvan::paths {

inline constexpr std::string_view kBase = "C:\\Korvan";
// State files (Temp) and the splash picture.
inline constexpr std::string_view kController = "C:\\Korvan\\Temp\\Controller.Txt";
inline constexpr std::string_view kPassCode = "C:\\Korvan\\Temp\\UltimoPassCode.txt";
// When each signed file in place was published, by its path: an older one is refused.
inline constexpr std::string_view kPublications = "C:\\Korvan\\Temp\\Publicacoes.Txt";
inline constexpr std::string_view kLogo = "C:\\Korvan\\Bin\\Client\\LogoKorvan.Bmp";
// The client the launcher starts.
inline constexpr std::string_view kClient = "C:\\Korvan\\Bin\\Client\\Korvan.exe";
// A self-update: the replacer and the new launcher wait in the downloads
// folder; the launcher tests for the latter with the folder in capitals (the
// file system ignores case) and hands over the name as written here.
inline constexpr std::string_view kReplacer = "C:\\Korvan\\Bin\\Client\\Downloads\\KorvanReplacer.exe";
inline constexpr std::string_view kWaitingLauncher = "C:\\Korvan\\Bin\\Client\\Downloads\\KorvanZentaro.exe";
inline constexpr std::string_view kWaitingLauncherTested =
    "C:\\Korvan\\Bin\\CLIENT\\Downloads\\KorvanZentaro.exe";
// The diagnostic logs.
inline constexpr std::string_view kLauncherLog = "C:\\Korvan\\Logs\\KorvanZentaro.log";
inline constexpr std::string_view kReplacerLog = "C:\\Korvan\\Logs\\KorvanReplacer.log";

}  // namespace korvan::paths
