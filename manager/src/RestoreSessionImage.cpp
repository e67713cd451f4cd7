// The records of the image road: the image a restore is about to write goes into its record, with
// the repository it comes from, before the flash changes (a restore across image 17 also names the
// card's format afterwards and what it puts on the external disk, before it puts anything there), so
// that whatever cuts the restore leaves a record that knows what the panel needs. The resume reads
// the panel's state from the whole images in the flash and from HKLM "ORVA": the awaited image in
// place goes on (its registry cleared first when it still runs on the old one); a flash that still
// holds the running image was never written, and the write is made again (or the procedure is
// given up, plainly said); anything else needs the image written again from outside.
#include <algorithm>

#include "DialogUtility.h"
#include "Log.h"
#include "OrvaUtils/Exception.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/KeyHandle.h"
#include "RestoreMark.h"
#include "RestoreSession.h"
#include "TimedMessageBox.h"
#include "system/InstalledImageVersion.h"
#include "system/WinCeOsImage.h"

namespace {

using OrvaUtils::IO::Fs;

const wchar_t* const kOsImageComponent = L"WinCEOSImage";

std::wstring ImageText(const repository::OsImageVersion& version) {
  std::wstring text = version.firmware + L"." + std::to_wstring(version.version.number);
  if (version.version.build > 0) text += L" build " + std::to_wstring(version.version.build);
  return text;
}

std::wstring FlashText(const repository::FlashImages& flash) {
  auto text = [](const std::optional<repository::OsImageVersion>& image) {
    return image ? ImageText(*image) : std::wstring(L"a damaged image");
  };
  if (flash.bootLoader && flash.kernel && *flash.bootLoader == *flash.kernel) return text(flash.kernel);
  return L"the boot loader of " + text(flash.bootLoader) + L" and the kernel of " + text(flash.kernel);
}

}  // namespace

std::optional<repository::OsImageVersion> RestoreSession::ImageToWrite() {
  for (repository::RestoreComponent* component : components_) {
    auto* image = dynamic_cast<repository::WinCeOsImage*>(component);
    if (image == nullptr) continue;
    if (std::optional<repository::OsImageVersion> version = image->ImageToWrite()) return version;
  }
  return std::nullopt;
}

// Called with the follow-up record just saved, before the image is written.
bool RestoreSession::NoteAwaitedImage() {
  record_.NameAwaitedImage(L"");
  if (record_.Own() == nullptr) return true;
  const std::optional<repository::OsImageVersion> version = ImageToWrite();
  if (!version) return true;
  record_.Own()->imageRepository = repositoryPath_;
  return record_.AwaitImage(version->firmware + L"." + std::to_wstring(version->version.number),
                            version->version.build, ImageText(*version));
}

// On the restore thread, while the main thread leaves config.xml alone.
void RestoreSession::RecordOs17Procedure(const std::wstring& movedTo) {
  std::optional<repository::OsImageVersion> image = ImageToWrite();
  if (!image) {
    // Named by the repository's list alone (a forced image, one the table does not know).
    for (repository::RestoreComponent* component : components_)
      if (component->GetName() == L"WinCEOSImage") image = GetRepositoryImageVersion(*component);
  }
  if (!image || !os17_.SaveProcedureRecord(*image, repositoryPath_, movedTo))
    throw OrvaUtils::Exception(L"The restore information could not be saved in " + config_.GetPath() +
                               L". Nothing has been changed.");
  record_.NoteOs17BackupSaved();
}

std::wstring RestoreSession::ImageWrittenInPartText() const {
  const std::wstring image = record_.AwaitedImage().empty() ? L"" : L" " + record_.AwaitedImage();
  return L"\n\nThe operating system image" + image +
         L" was written into the NAND flash only in part. The panel needs the image written again (with the "
         L"service tool when the panel does not start); the restore then goes on by itself at the next start.";
}

bool RestoreSession::ResumeRecord(RestoreRecord& record) {
  switch (CheckAwaitedImage()) {
    case AwaitedImage::kInPlace:
      return RunFollowUp(record);
    case AwaitedImage::kWriting:
      return true;
    case AwaitedImage::kNotYet:
      break;
  }
  return false;
}

RestoreSession::AwaitedImage RestoreSession::CheckAwaitedImage() {
  auto& records = config_.RestoreRecords();
  const auto awaiting =
      std::find_if(records.begin(), records.end(), [](const RestoreRecord& r) { return r.inProgress && !r.osImage.empty(); });
  if (awaiting == records.end()) return AwaitedImage::kInPlace;
  repository::OsImageVersion awaited, running;
  try {
    awaited = repository::ParseImageVersion(awaiting->osImage, awaiting->osImageBuild);
  } catch (const OrvaUtils::Exception&) {
    LogText(kLogInfo, L"The recorded image cannot be read and is left out: " + awaiting->osImage);
    awaiting->osImage.clear();
    return AwaitedImage::kInPlace;
  }
  bool runningKnown = true;
  try {
    running = repository::InstalledImageVersion().GetVersion();
  } catch (const OrvaUtils::Exception&) {
    // A registry that names no image is not the awaited image's own.
    runningKnown = false;
  }
  const std::optional<repository::FlashImages> flash = repository::WinCeOsImage::ImagesInFlash();
  record_.NameAwaitedImage(ImageText(awaited));
  const std::wstring& awaitedText = record_.AwaitedImage();
  if (!flash) {
    // Nothing tells otherwise: the restore goes on as recorded.
    LogText(kLogInfo, L"The images in the flash cannot be read; the restore goes on");
    return AwaitedImage::kInPlace;
  }
  if (flash->Hold(awaited)) return AwaitedImageWritten(*awaiting, awaited, running);
  const std::wstring held = FlashText(*flash);
  if (runningKnown && flash->Hold(running)) {
    // The flash holds whole the image the panel runs: the write never changed it.
    LogText(kLogInfo, L"The flash holds " + held + L", the image the panel runs: " + awaitedText + L" was not written");
    return AwaitedImageNotWritten(*awaiting, awaited, held);
  }
  // Nothing is restored on an image the restore's components were not meant for.
  LogText(kLogInfo, L"The flash holds " + held + L", not the image the restore wrote: " + awaitedText);
  view_.ShowError(L"The operating system image " + awaitedText +
                      L" was not written into the NAND flash completely: the flash holds " + held +
                      L".\nThe panel needs the image written again (with the service tool when the panel does not "
                      L"start); the restore then goes on by itself at the next start.",
                  L"Error");
  MarkRestoreEnd(true, L"the operating system image " + awaitedText + L" is not whole in the flash and must be written "
                 L"again (the service write); the restore then goes on by itself", false, false, false);
  return AwaitedImage::kNotYet;
}

RestoreSession::AwaitedImage RestoreSession::AwaitedImageWritten(RestoreRecord& awaiting,
                                                                 const repository::OsImageVersion& awaited,
                                                                 const repository::OsImageVersion& running) {
  const std::wstring& awaitedText = record_.AwaitedImage();
  // The image is in place; from here on the record waits for nothing more of it.
  awaiting.osImage.clear();
  awaiting.osImageBuild = 0;
  if (running == awaited) {
    config_.Save();  // unsaved, the same check only comes again
    return AwaitedImage::kInPlace;
  }
  // Written, but cut before its registry was cleared: what a finished write does, then the reboot
  // that rebuilds the registry for the image.
  LogText(kLogInfo, L"The image " + awaitedText + L" is in the flash but runs on the registry of " + ImageText(running) +
                        L": the registry is cleared");
  OrvaUtils::Registry::ClearPersistedRegistry();
  config_.AddCleanupDirectory(L"\\RegPart");
  if (!config_.Save()) {
    view_.ShowError(L"The restore information could not be saved in " + config_.GetPath() + L".", L"Error");
    MarkRestoreEnd(true, L"the restore waits: its information could not be saved", false, false, false);
    return AwaitedImage::kNotYet;
  }
  const bool reboot =
      view_.AskTimed(L"The new operating system image " + awaitedText +
                         L" is in place.\nThe restore procedure needs to reboot in order to apply it; the restore then "
                         L"goes on by itself.\n\nDo you want to reboot now?",
                     L"Vestrum", kTimedBoxYesNo, 15, L"This dialog will automatically choose 'Yes'") != 0;
  MarkRestoreEnd(false, L"the operating system image " + awaitedText + L" is in place", true, true, reboot);
  if (reboot) {
    LogText(kLogInfo, L"Reboot!");
    view_.Reboot();
  }
  return AwaitedImage::kNotYet;
}

RestoreSession::AwaitedImage RestoreSession::AwaitedImageNotWritten(RestoreRecord& awaiting,
                                                                    const repository::OsImageVersion& awaited,
                                                                    const std::wstring& held) {
  const std::wstring& awaitedText = record_.AwaitedImage();
  if (const RestoreRecord* procedure = FollowUpRecords(config_).FindOs17Backup()) {
    // A downgrade across image 17 whose first part is over goes on with its second run, from the
    // external disk that holds it; anything else of the procedure did not take place.
    const bool secondRun = procedure->cardFormat == kCardBelow17 &&
                           (procedure->os17Step == kStepSaved || procedure->os17Step == kStepCard);
    if (secondRun) {
      // Marked before the disk's Vestrum starts: what that copy marks of its own comes after.
      MarkRestoreGoesOn(L"the restore goes on in the Vestrum on the external disk");
      if (os17_.RestartSecondRun(*procedure))
        view_.Quit();
      else
        MarkRestoreEnd(true, L"the restore waits: Vestrum could not be started again from the external disk", false,
                       false, false);
      return AwaitedImage::kNotYet;
    }
    LogText(kLogInfo, L"The restore across image 17 did not take place: its records end");
    os17_.Abandon();
    view_.ShowError(L"The operating system image " + awaitedText + L" was not written into the NAND flash: the panel "
                        L"still runs " + held + L" and its \"\\MMCMemory\" disk has not been changed.\nThe restore "
                        L"across image 17 did not take place; what it saved on the external disk has been removed. "
                        L"Nothing else is restored: run the restore again to change the image.",
                    L"Error");
    MarkRestoreEnd(true, L"the restore across image 17 did not take place; nothing was restored", false, false, false);
    return AwaitedImage::kNotYet;
  }
  if (!awaiting.imageRepository.empty() && Fs().FileExists(awaiting.imageRepository))
    return RewriteAwaitedImage(awaiting, awaited);
  LogText(kLogInfo, L"The repository of the image cannot be found: the restore ends");
  awaiting.inProgress = false;
  awaiting.force = false;
  if (!config_.Save()) LogText(kLogError, L"The end of the restore could not be saved in " + config_.GetPath());
  view_.ShowError(L"The operating system image " + awaitedText + L" was not written into the NAND flash: the panel "
                      L"still runs " + held + L".\nThe repository it was to be written from (\"" +
                      awaiting.imageRepository + L"\") cannot be found, so the restore did not take place and does "
                      L"not go on: run it again to change the image.",
                  L"Error");
  MarkRestoreEnd(true, L"the restore did not take place: the repository of its image cannot be found", false, false,
                 false);
  return AwaitedImage::kNotYet;
}

// The restore of the image begins again from its repository, with the record it had: the follow-up
// that waits for the new image is saved anew before the write.
RestoreSession::AwaitedImage RestoreSession::RewriteAwaitedImage(RestoreRecord& awaiting,
                                                                 const repository::OsImageVersion& awaited) {
  const std::wstring repository = awaiting.imageRepository;
  LogText(kLogInfo, L"The image " + record_.AwaitedImage() + L" is written again from " + repository);
  repository::RestoreComponent* image = nullptr;
  if (OpenEngineHere(repository)) {
    try {
      image = engine_->GetComponent(kOsImageComponent);
    } catch (...) {
    }
  }
  if (image == nullptr) {
    ReleaseEngine();
    view_.ShowError(L"The operating system image " + record_.AwaitedImage() + L" was not written into the NAND flash, "
                        L"and the repository \"" + repository + L"\" it comes from cannot be opened.\nThe restore "
                        L"waits: it goes on at the next start.",
                    L"Error");
    MarkRestoreEnd(true, L"the restore waits: the repository of its image cannot be opened", true, false, false);
    return AwaitedImage::kNotYet;
  }
  const RestoreRecord previous = awaiting;
  config_.RemoveRestoreRecord(&awaiting);  // replaced by the record saved before the write
  followUp_ = {previous.repositoryPath, previous.components, previous.force, previous.resumesItself};
  followUpNeeded_ = true;
  osImageOnly_ = false;
  repositoryPath_ = repository;
  force_ = previous.force;
  cloneRunning_ = engine_->IsClone();
  components_ = {image};
  SetRestoreParameters(true);
  image->SetParameter(L"OsVersion", awaited.firmware + L"." + std::to_wstring(awaited.version.number));
  image->SetParameter(L"OsBuild", std::to_wstring(awaited.version.build));
  if (force_) image->SetParameter(L"Force", L"1");
  osImageVersion_ = awaited.firmware + L"." + std::to_wstring(awaited.version.number);
  os17_.Helper().Detect(nullptr);
  record_.BeginChosen();
  if (!RecordBeforeChanging(false, &previous)) return AwaitedImage::kNotYet;
  StartRestore();
  return AwaitedImage::kWriting;
}
