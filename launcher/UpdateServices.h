#pragma once
// What the update run talks to, on the real services: the controller through
// oVex's connection, the bucket through GetObject, the installation's files
// through the file system and the ZIP reader.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller/UConexao_VEX_Server.h"
#include "launcher/extraction/ZipReader.h"
#include "launcher/storage/GetObject.h"
#include "launcher/update/Controller.h"
#include "launcher/update/Installation.h"
#include "launcher/update/Storage.h"

namespace korvan::launcher {

// The run's queries on oVex's connection: the login lookup on a query of its
// own, the folder and download lists on one query that lives until Close.
class VexController final : public update::Controller {
 public:
  // `linkNote` is told at Close, once, whether the link the run used was
  // encrypted.
  explicit VexController(TConexaoVex& vex, std::function<void(const std::string&)> linkNote = {})
      : vex_(vex), linkNote_(std::move(linkNote)) {}

  void Connect() override;
  std::int32_t LoginIdOf(const std::string& passCode) override;
  std::vector<std::string> Folders() override;
  std::vector<update::DownloadRow> DownloadsAfter(std::int32_t mark, std::int32_t loginId) override;
  void Close() override;

 private:
  odbc::Query& Query();

  TConexaoVex& vex_;
  std::function<void(const std::string&)> linkNote_;
  std::unique_ptr<odbc::Query> query_;
};

// Objects of the bucket "zeridizer", one signed GET each, on one HTTP session
// for the run whose connections the fetches share.
class BucketStorage final : public update::Storage {
 public:
  // `trustedKeys`: whose signature every object must carry; none asks for none.
  explicit BucketStorage(storage::AmazonConnectionInfo info, std::vector<std::string> trustedKeys = {})
      : info_(std::make_shared<const storage::AmazonConnectionInfo>(std::move(info))),
        session_(std::make_shared<plat::http::Session>()),
        trustedKeys_(std::move(trustedKeys)) {}
  update::FetchResult Fetch(const std::string& key, const update::ResumeFrom& from,
                            const update::AnswerSink& sink, update::FetchControl& control) override;
  update::FetchResult FetchDelta(const std::string& key, const std::string& baseSha256Hex,
                                 const update::AnswerSink& sink,
                                 const std::function<delta::Rebuilt()>& rebuilt,
                                 update::FetchControl& control) override;

 private:
  update::FetchResult Get(const std::string& key, const update::ResumeFrom& from,
                          const update::AnswerSink& sink, update::FetchControl& control,
                          const std::vector<std::string>& trustedKeys, storage::CloudResponse& response);
  // Shared with each fetch under way, which a run may leave behind.
  std::shared_ptr<const storage::AmazonConnectionInfo> info_;
  std::shared_ptr<plat::http::Session> session_;
  std::vector<std::string> trustedKeys_;
};

// The files of the installation, the mark being "C:\Korvan\Temp\Controller.Txt".
class InstallationFiles final : public update::Installation {
 public:
  InstallationFiles() = default;
  // `entryDone` hears each archive's entries as they are unpacked.
  explicit InstallationFiles(extraction::EntryProgress entryDone) : entryDone_(std::move(entryDone)) {}
  std::int32_t ReadMark() override;
  void WriteMark(std::int32_t id) override;
  void MakeFolder(const std::string& path) override;
  // The record beside "<target>.<row>.~kz" is "<target>.<row>.~kr".
  update::ScratchFile OpenScratch(const std::string& target, std::int32_t rowId,
                                  const std::string& key) override;
  bool KeepScratch(update::ScratchFile& scratch, const state::ResumeRecord& kept) override;
  void ClearScratch(const std::string& target, std::int32_t rowId) override;
  // In "C:\Korvan\Temp\Publicacoes.Txt".
  std::string PublishedAt(const std::string& target) override;
  std::string KeyPublishedAt(const std::string& key) override;
  void RecordPublished(const std::vector<std::string>& targets, const std::string& key,
                       const std::string& published) override;
  plat::fs::MappedFile DeltaBase(const std::string& target) override;
  void Replace(const std::string& from, const std::string& to) override;
  bool Delete(const std::string& path) override;
  std::vector<std::string> ArchiveTargets(const std::string& archive) override;
  void Unpack(const std::string& archive, const std::vector<std::string>& leave) override;

 private:
  extraction::EntryProgress entryDone_;
};

}  // namespace korvan::launcher
