#pragma once
// Flushes that a DurableBatch hands to its own threads: each holds a second
// handle to its file until the flush is done, and Windows refuses to rename or
// delete a file while a handle opened without FILE_SHARE_DELETE is open.
namespace plat::win32 {

// Whether any batch still holds files it has not flushed.
bool FlushesPending();
// Until every batch has flushed what it holds.
void AwaitPendingFlushes();

}  // namespace plat::win32
