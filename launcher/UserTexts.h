#pragma once
// The launcher's texts for its user, in one table: the window's captions, the
// progress lines and error marks that the window code writes, and the status
// text under the lines. Texts that only reach the diagnostic log stay beside
// the code that writes them. The wording is the product's own: change a text
// here and nowhere else, byte for byte as the user is to see it.
//
// "%1" and "%2" stand for figures filled in by the code that shows the text.
namespace korvan::texts {

// The window.

// Caption of the error box and of every message box.
inline constexpr char kAppTitle[] = "ZentaroApp";
// The window's caption, shown on its taskbar button.
inline constexpr char kFormCaption[] = "FormMain";
// The fixed mark in the window's top right corner.
inline constexpr char kVersionMark[] = "V2";

// Progress lines.

// The first line of every start.
inline constexpr char kStarting[] = "Korvan Zentaro.";
// A new launcher is waiting and the replacer is started.
inline constexpr char kHandingOver[] = "Atualizando Korvan Zentaro.";

// The update run's lines.

// Before the controller is reached, and once it answered.
inline constexpr char kConnectingToController[] = "Conectando ao Controller";
inline constexpr char kControllerConnected[] = "Controller Conectado";
// No row is new for this installation.
inline constexpr char kNothingNew[] = "Nenhum novo arquivo para Download.";
// Before a row's path: its file is fetched, its archive unpacked.
inline constexpr char kFetchingPrefix[] = "Baixando ";
inline constexpr char kUnpackingPrefix[] = "Extraindo arquivo ";
// The last line of a run that fetched rows.
inline constexpr char kDownloadDone[] = "Download Completo.";

// Error marks, appended after " - " to a line that turns red.

// On a row's line: its bytes are not the object's.
inline constexpr char kCorruptDownload[] = "O arquivo baixado está corrupto.";
inline constexpr char kInvalidSignature[] = "Assinatura do arquivo inválida.";

// On the handoff's line: the waiting launcher trusts none of this one's keys,
// so it is deleted and the start goes on.
inline constexpr char kLauncherRefused[] =
    "Novo Korvan Zentaro recusado: não confia nas chaves desta instalação.";

// On the handoff's line: the replacer would not start, so the start goes on.
inline constexpr char kReplacerNotStarted[] = "O atualizador não pôde ser iniciado.";

// The error box when the pass-code file holds no line; %1 is its path.
inline constexpr char kPassCodeFileEmpty[] =
    "O arquivo \"%1\" não contém nenhuma linha: o PassCode não pode ser lido";

// Status text, above the bar in the bottom right corner, in parts joined by
// kStatusSeparator: "Arquivo 3 de 200 · 1,2 MB de 4,0 MB · 5,4 MB/s · 1 min restante".

// While the controller is being reached.
inline constexpr char kStatusConnecting[] = "Conectando\xE2\x80\xA6";  // "Conectando…"
// While an archive unpacks: entries done, of the archive's.
inline constexpr char kStatusExtracting[] = "Extraindo %1 de %2 arquivos";
// While fetching: the row whose turn it is, of the rows listed.
inline constexpr char kStatusFile[] = "Arquivo %1 de %2";
// Bytes received of the row's announced size (without a size, the bytes alone).
inline constexpr char kStatusReceivedOfSize[] = "%1 de %2";
// The speed.
inline constexpr char kStatusRate[] = "%1/s";
// The time left when it reads "1 s" or "1 min"...
inline constexpr char kStatusLeftOne[] = "%1 restante";
// ...and any other time left.
inline constexpr char kStatusLeftMany[] = "%1 restantes";
// Between the parts.
inline constexpr char kStatusSeparator[] = " \xC2\xB7 ";  // " · "

}  // namespace korvan::texts
