#pragma once
// Globals that all programs of the product share: the root of the product's
// data folders and the folder tree under it.
#include <array>
#include <string>
#include <string_view>

namespace korvan {

// The product's root, "C:\Korvan" once the start-up section ran. The main
// window keeps a field of its own with the same name and value.
extern std::string gPastaBase;

// The data folders under the root, in the order they are made sure of. Bin
// and Pdf come into being as parents.
inline constexpr std::array<std::string_view, 13> kPastasDados = {
    "\\Temp",          "\\Temp\\Dicionario", "\\Temp\\Imagens",
    "\\Temp\\DeskTop", "\\Bin\\PassCode",    "\\Logs",
    "\\Feeds",         "\\Cached",           "\\Mensalidades",
    "\\Templates",     "\\Templates\\Excel", "\\Templates\\Reports",
    "\\Pdf\\Boletos"};

// The root, then each data folder under it, each made with its missing parents
// when no folder is there. One that can't be made (a file in its place, no
// drive, no right) is passed over without a message.
void EnsureDataFolders(const std::string& base);

// Start-up section: gPastaBase := "C:\Korvan", then the folders.
void InitGlobalComuns();

}  // namespace korvan
