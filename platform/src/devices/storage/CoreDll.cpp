// "coredll.dll": the storage manager, message queues and device notifications by name.
#include "ce/library.h"
#include "ce/storage.h"
#include "library/builtin_modules.h"
#include "panel/modules.h"

namespace ce::detail {

// Registers "coredll.dll" as a built-in module whose export table pairs each export name with the
// function of the same name, turned into a procedure address by AsProc. A lookup by export name
// can only find entries listed here, so a new store, partition, message-queue or notification
// function becomes reachable by name only once a pair for it is added. Both the partition and
// format calls are listed in a plain and an Ex form, each of which needs its own entry.
void RegisterCoredllModule() {
  RegisterBuiltinModule(L"coredll.dll", {
                                            {"OpenStore", AsProc(&OpenStore)},
                                            {"DismountStore", AsProc(&DismountStore)},
                                            {"FormatStore", AsProc(&FormatStore)},
                                            {"FindFirstStore", AsProc(&FindFirstStore)},
                                            {"FindNextStore", AsProc(&FindNextStore)},
                                            {"FindCloseStore", AsProc(&FindCloseStore)},
                                            {"GetStoreInfo", AsProc(&GetStoreInfo)},
                                            {"CreatePartition", AsProc(&CreatePartition)},
                                            {"CreatePartitionEx", AsProc(&CreatePartitionEx)},
                                            {"DeletePartition", AsProc(&DeletePartition)},
                                            {"OpenPartition", AsProc(&OpenPartition)},
                                            {"MountPartition", AsProc(&MountPartition)},
                                            {"DismountPartition", AsProc(&DismountPartition)},
                                            {"RenamePartition", AsProc(&RenamePartition)},
                                            {"SetPartitionAttributes", AsProc(&SetPartitionAttributes)},
                                            {"GetPartitionInfo", AsProc(&GetPartitionInfo)},
                                            {"FormatPartition", AsProc(&FormatPartition)},
                                            {"FormatPartitionEx", AsProc(&FormatPartitionEx)},
                                            {"FindFirstPartition", AsProc(&FindFirstPartition)},
                                            {"FindNextPartition", AsProc(&FindNextPartition)},
                                            {"FindClosePartition", AsProc(&FindClosePartition)},
                                            {"CreateMsgQueue", AsProc(&CreateMsgQueue)},
                                            {"OpenMsgQueue", AsProc(&OpenMsgQueue)},
                                            {"ReadMsgQueue", AsProc(&ReadMsgQueue)},
                                            {"WriteMsgQueue", AsProc(&WriteMsgQueue)},
                                            {"GetMsgQueueInfo", AsProc(&GetMsgQueueInfo)},
                                            {"CloseMsgQueue", AsProc(&CloseMsgQueue)},
                                            {"RequestDeviceNotifications", AsProc(&RequestDeviceNotifications)},
                                            {"StopDeviceNotifications", AsProc(&StopDeviceNotifications)},
                                            {"DeviceIoControl", AsProc(&DeviceIoControl)},
                                        });
}

}  // namespace ce::detail
