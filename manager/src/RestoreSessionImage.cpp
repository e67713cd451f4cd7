// The records of the image road: the image a restore is about to write goes into its follow-up
// record, so that whatever cuts the write (a failed block or end of an image, a power cut) leaves a
// record that knows what the panel needs; the resume checks that the flash holds the image and that
// the image runs on its own registry before anything else is restored on it.
#include <algorithm>

#include "DialogUtility.h"
#include "Log.h"
#include "OrvaUtils/Exception.h"
#include "OrvaUtils/KeyHandle.h"
#include "RestoreSession.h"
#include "TimedMessageBox.h"
#include "system/InstalledImageVersion.h"
#include "system/WinCeOsImage.h"

namespace {

std::wstring ImageText(const repository::OsImageVersion& version) {
  std::wstring text = version.firmware + L"." + std::to_wstring(version.version.number);
  if (version.version.build > 0) text += L" build " + std::to_wstring(version.version.build);
  return text;
}

}  // namespace

// Called with the follow-up record just saved, before the image is written.
bool RestoreSession::NoteAwaitedImage() {
  record_.NameAwaitedImage(L"");
  if (record_.Own() == nullptr) return true;
  for (repository::RestoreComponent* component : components_) {
    auto* image = dynamic_cast<repository::WinCeOsImage*>(component);
    if (image == nullptr) continue;
    const std::optional<repository::OsImageVersion> version = image->ImageToWrite();
    if (!version) continue;
    return record_.AwaitImage(version->firmware + L"." + std::to_wstring(version->version.number),
                              version->version.build, ImageText(*version));
  }
  return true;
}

// On the restore thread, while the main thread leaves config.xml alone.
void RestoreSession::SaveOs17RecordsBeforeImage() {
  if (!os17_.SaveBackupRecord())
    throw OrvaUtils::Exception(L"The restore information could not be saved in " + config_.GetPath() +
                               L". Nothing has been written into the flash.");
  record_.NoteOs17BackupSaved();
}

std::wstring RestoreSession::ImageWrittenInPartText() const {
  const std::wstring image = record_.AwaitedImage().empty() ? L"" : L" " + record_.AwaitedImage();
  return L"\n\nThe operating system image" + image +
         L" was written into the NAND flash only in part. The panel needs the image written again (with the "
         L"service tool when the panel does not start); the restore then goes on by itself at the next start.";
}

bool RestoreSession::ResumeRecord(RestoreRecord& record) {
  if (!AwaitedImageInPlace()) return false;
  return RunFollowUp(record);
}

bool RestoreSession::AwaitedImageInPlace() {
  auto& records = config_.RestoreRecords();
  const auto awaiting =
      std::find_if(records.begin(), records.end(), [](const RestoreRecord& r) { return r.inProgress && !r.osImage.empty(); });
  if (awaiting == records.end()) return true;
  repository::OsImageVersion awaited, running;
  try {
    awaited = repository::ParseImageVersion(awaiting->osImage, awaiting->osImageBuild);
  } catch (const OrvaUtils::Exception&) {
    LogText(kLogInfo, L"The recorded image cannot be read and is left out: " + awaiting->osImage);
    awaiting->osImage.clear();
    return true;
  }
  try {
    running = repository::InstalledImageVersion().GetVersion();
  } catch (const OrvaUtils::Exception&) {
    // A registry that names no image is not the awaited image's own.
  }
  const auto flash = repository::WinCeOsImage::ImagesInFlash();
  record_.NameAwaitedImage(ImageText(awaited));
  const std::wstring& awaitedText = record_.AwaitedImage();
  if (!flash) {
    // Nothing tells otherwise: the restore goes on as recorded.
    LogText(kLogInfo, L"The images in the flash cannot be read; the restore goes on");
    return true;
  }
  if (!(flash->first == awaited) || !(flash->second == awaited)) {
    // Nothing is restored on an image the restore's components were not meant for.
    const std::wstring held = flash->first == flash->second
                                  ? ImageText(flash->second)
                                  : L"the boot loader of " + ImageText(flash->first) + L" and the kernel of " +
                                        ImageText(flash->second);
    LogText(kLogInfo, L"The flash holds " + held + L", not the image the restore wrote: " + awaitedText);
    view_.ShowError(L"The operating system image " + awaitedText +
                        L" was not written into the NAND flash completely: the flash holds " + held +
                        L".\nThe panel needs the image written again (with the service tool when the panel does not "
                        L"start); the restore then goes on by itself at the next start.",
                    L"Error");
    return false;
  }
  // The image is in place; from here on the record waits for nothing more of it.
  awaiting->osImage.clear();
  awaiting->osImageBuild = 0;
  if (running == awaited) {
    config_.Save();  // unsaved, the same check only comes again
    return true;
  }
  // Written, but cut before its registry was cleared: what a finished write does, then the reboot
  // that rebuilds the registry for the image.
  LogText(kLogInfo, L"The image " + awaitedText + L" is in the flash but runs on the registry of " + ImageText(running) +
                        L": the registry is cleared");
  OrvaUtils::Registry::ClearPersistedRegistry();
  config_.AddCleanupDirectory(L"\\RegPart");
  if (!config_.Save()) {
    view_.ShowError(L"The restore information could not be saved in " + config_.GetPath() + L".", L"Error");
    return false;
  }
  if (view_.AskTimed(L"The new operating system image " + awaitedText +
                         L" is in place.\nThe restore procedure needs to reboot in order to apply it; the restore then "
                         L"goes on by itself.\n\nDo you want to reboot now?",
                     L"Vestrum", kTimedBoxYesNo, 15, L"This dialog will automatically choose 'Yes'") != 0) {
    LogText(kLogInfo, L"Reboot!");
    view_.Reboot();
  }
  return false;
}
