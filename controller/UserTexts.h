#pragma once
// The controller class's texts for the product's users, in one table: the
// results of the account checks, which the caller shows as they are, and the
// message box of a database that cannot be reached. The wording is the
// product's own: change a text here and nowhere else.
namespace korvan::controller::texts {

// Results of the login checks.
inline constexpr char kLoginOk[] = "OK";
inline constexpr char kSenhaInvalida[] = "Senha inválida. Verifique.";
inline constexpr char kUsuarioNaoCadastrado[] = "Usuário não cadastrado para este Cpf. Verifique.";
inline constexpr char kBancoNaoEncontrado[] =
    "Banco de dados não encontrado. Verifique se o PassCode está correto";
inline constexpr char kBancoIndisponivel[] = "Banco de dados não está disponível.";
inline constexpr char kNaoValidou[] =
    "Não foi possível validar o login. Aguarde alguns minutos e tente novamente.";
inline constexpr char kSenhaOperadorErrada[] = "Senha incorreta. Comando não foi executado.";

// The message box of Conectar when the pool has no connection to a database;
// the database's name follows it, then ".".
inline constexpr char kCannotConnectTo[] = "Não foi possível conectar ao banco de dados ";

}  // namespace korvan::controller::texts
