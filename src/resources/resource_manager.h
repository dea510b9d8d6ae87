// resources/resource_manager.h: one name space over all resource containers,
// with resources handed out as files on disk.
//
// The manager owns every container (a ResourceAccessor) in three tiers, each
// in registration order: tier 0 encapsulated archives (ERF: the module and
// its HAKs), tier 1 directories (DirectoryAccessor), tier 2 zip archives.
// BuildResourceIndex merges them into one index keyed by the resource key
// (res_ref.h), first entry met wins: any tier-0 entry beats tier 1, which
// beats tier 2; within a tier a later-registered container beats an earlier
// one; within one container a higher FileIndex beats a lower one.
//
// Demand gives the path of a resource: a directory file's own path, or a
// copy of an archived resource in the instance's work directory
// (work_directory.h). Demands are counted; Release with the path drops one,
// and the last Release of a copy deletes it. Demand keys on the name exactly
// as passed in, Release on the lowercased file name of the path, so names go
// to Demand in lowercase (the ResRef form guarantees it). What is still
// demanded or open at UnloadAllResources is reported as leaked and cleaned up.
//
// The manager is itself a ResourceAccessor over its merged index. It is used
// from one thread; a second live manager in the same temporary folder (of
// this process, or of one with the same id in another pid namespace) gets a
// work directory of its own (work_directory.h). Failures raise std::runtime_error with the messages given
// at each operation; warnings go to the TextOutput given at construction,
// which the manager does not own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/res_ref.h"
#include "base/res_type.h"
#include "formats/directory_accessor.h"
#include "formats/resource_accessor.h"
#include "resources/resource_index.h"
#include "resources/skeleton_converter.h"
#include "resources/work_directory.h"

class TextOutput;
class TlkReader;
class TwoDATable;

// A campaign's identity, as stored in the "GUID" field of its descriptor.
using CampaignGuid = std::array<uint8_t, 16>;
// What a load reports when no campaign directory was registered: "AdHocGUID"
// and seven NUL bytes.
inline constexpr CampaignGuid kAdHocCampaignGuid = {'A', 'd', 'H', 'o', 'c', 'G', 'U', 'I', 'D', 0, 0, 0, 0, 0, 0, 0};

// Asks LoadModuleResources for the campaign directory whose descriptor holds
// `wanted`; `found` receives that GUID when one was registered, else the
// ad-hoc marker. Without a wanted GUID no campaign is looked for and `found`
// is left alone.
struct CampaignRequest {
  const CampaignGuid* wanted = nullptr;
  CampaignGuid found{};
};

class ResourceManager : public ResourceAccessor {
 public:
  // The three provider tiers, in priority order.
  enum class Tier : uint8_t { kEncapsulated = 0, kDirectory = 1, kZip = 2 };

  // Touches nothing on disk. The work directory under
  // platform::TemporaryDirectory() and its marker are made when the first
  // resource is copied out of an archive; defunct instances' work
  // directories are removed at that moment (writing a notice for each). A
  // manager that copies nothing out creates and removes nothing.
  explicit ResourceManager(TextOutput* output);
  // The same with another temporary folder (ending with '/').
  ResourceManager(TextOutput* output, std::string temporary_directory);
  // UnloadAllResources, then the work directory goes (when it was made).
  ~ResourceManager() override;

  // Replaces the whole resource view with one module's (earlier demands and
  // handles are reported as leaked and cleaned up first). Registers, highest
  // priority first: the HAKs in list order (home directory only), the module
  // archive (<dir>/Modules/<name>.mod or a pwc/<name>.pwc), the override then
  // pwc directories of the install and then the home directory, the campaign
  // directory, a module directory (<dir>/Modules/<name>), then the *.zip
  // archives of the install and then the home directory's Data folder; builds
  // the index, loads the talk tables (the install directory's dialog.tlk and,
  // when named, tlk/<alternate>.tlk) and, once per manager, granny2.dll.
  // `home_directory` ends with a separator; `install_directory` may or may
  // not. Every failure of a step is written as that step's warning and the
  // load goes on; only resource exhaustion escapes.
  //
  // The run sequence's module stage calls it as
  // LoadModuleResources(ModuleName, "", HomeDir, InstallDir).
  void LoadModuleResources(const std::string& module_name, const std::string& alternate_tlk_name,
                           const std::string& home_directory, const std::string& install_directory,
                           const std::vector<ResRef>& haks = {}, CampaignRequest* campaign = nullptr);

  // The text of a STRREF: 0xFFFFFFFF is the empty text (true); with bit 24
  // set the alternate talk table is tried first, then the same entry number
  // (bits 0-23) in the base table. False when no table has the entry. Never
  // writes anything; a text lying outside its file raises the reader's
  // message.
  bool StrRefToString(uint32_t strref, std::string& text);

  // The 2DA table `name` (case-sensitive, no extension), loaded once and
  // cached; null when it cannot be had (written once as "WARNING: Failed to
  // access 2DA '%s': exception '%s'.\n" and remembered until
  // Clear2DACache or the next load).
  std::shared_ptr<TwoDATable> Get2DA(const std::string& name);
  // The cell at (`column`, `row`) of the 2DA `name`; false when it cannot be
  // delivered (a missing table, row or value, an unknown column), with the
  // warnings of the 2DA cache. Never raises.
  bool Get2DAString(const std::string& name, const std::string& column, uint32_t row, std::string& text);
  // The table's row and column counts; 0 when it is unavailable.
  size_t Get2DARowCount(const std::string& name);
  size_t Get2DAColumnCount(const std::string& name);
  // Forgets every cached table and every remembered failure.
  void Clear2DACache();

  // What the last load stored.
  const std::string& ModuleName() const { return module_name_; }
  const std::string& HomeDirectory() const { return home_directory_; }
  const std::string& InstallDirectory() const { return install_directory_; }
  bool HasBaseTalkTable() const { return base_tlk_ != nullptr; }
  bool HasAlternateTalkTable() const { return alternate_tlk_ != nullptr; }
  // The converter survives loads and goes with the manager; null when
  // granny2.dll could not be had.
  const SkeletonConverter* GetSkeletonConverter() const { return skeleton_converter_.get(); }
  // How many providers the tier holds.
  size_t ProviderCount(Tier tier) const;

  // Registering providers, then building the index, is how a load fills the
  // manager. The manager takes shared ownership; UnloadAllResources drops it.
  void AddEncapsulatedProvider(std::shared_ptr<ResourceAccessor> archive);
  void AddDirectoryProvider(std::shared_ptr<DirectoryAccessor> directory);
  void AddZipProvider(std::shared_ptr<ResourceAccessor> archive);
  // Builds the index over every registered provider (replacing any earlier
  // index). Call once, after the last provider of a load is registered.
  void BuildResourceIndex();

  // Makes the resource available as a file and returns its path. A repeated
  // demand of the same name and type only counts. Raises the name check's
  // messages (res_ref.h), "Attempted to demand load the null resource.",
  // "Failed to locate RESREF '%s'", and, while copying out of an archive,
  // "Failed to open RESREF '%s'", what the container's size query raises
  // (a damaged archive), "Resource size %lu exceeds the limit of %lu bytes
  // (-maxresourcesize)", "Not enough free space in '<temporary folder>' for
  // a copy of %lu bytes", "CreateFile( %s ) failed", "ReadEncapsulatedFile
  // failed" (also for a read that reports success with no bytes before the
  // end) and "WriteFile failed"; a failed copy writes "WARNING: Exception
  // '%s' loading resource '%s'.\n" and leaves nothing behind. Size and space
  // are checked before the copy is created.
  std::string Demand(std::string_view name, ResType type);
  // ResRefToString of the name, then the text form.
  std::string Demand(const ResRef& name, ResType type);
  // Whether the merged index holds a resource of this name and type (a
  // demand of it finds it, though copying it out may still fail).
  bool IsIndexed(const ResRef& name, ResType type) const;
  // Drops one demand of the resource `path` was handed out for. Raises
  // "Illegal resource path '<path>'." for a path without an extension, and
  // "Attempted to release unknown resource!" (after an ERROR line) for a
  // path that matches no demand.
  void Release(const std::string& path);

  // Drops the 2DA cache and the talk tables, reports and closes leaked
  // handles, reports and deletes leaked demands, empties the index and drops
  // every provider. The skeleton converter stays. Never raises.
  void UnloadAllResources();

  // The work directory, ending with '/': where copies go, made or not yet.
  const std::string& WorkDirectoryPath() const {
    return work_directory_ ? work_directory_->Path() : work_directory_path_;
  }
  // True once the first copy out of an archive made the work directory.
  bool HasWorkDirectory() const { return work_directory_.has_value(); }

  // In a child process forked from the one that built this manager: copies
  // go from now on to a work directory of the child's own, named after its
  // process id, under `temporary_directory` (ending with '/'). Call before
  // the child's first demand; the parent must not have made its work
  // directory (the child would hold its marker and remove it).
  void MoveToChildProcess(std::string temporary_directory);

  // ResourceAccessor over the merged index. Handles are the manager's own.
  FileHandle OpenFile(const ResRef& name, ResType type) override;
  FileHandle OpenFileByIndex(FileIndex index) override;
  bool CloseFile(FileHandle handle) override;
  bool ReadEncapsulatedFile(FileHandle handle, uint32_t offset, uint32_t length, uint32_t& bytes_read,
                            void* buffer) override;
  uint32_t GetEncapsulatedFileSize(FileHandle handle) override;
  ResType GetEncapsulatedFileType(FileHandle handle) override;
  bool GetEncapsulatedFileEntry(FileIndex index, ResRef& name, ResType& type) override;
  uint64_t GetEncapsulatedFileCount() override;

  // The chunk size of the copy out of an archive.
  static constexpr uint32_t kCopyChunkSize = 4096;
  // The largest resource copied out of an archive, in bytes; one whose
  // declared size is larger is refused before anything is written. No real
  // game resource comes near the default; -maxresourcesize changes it.
  static constexpr uint32_t kDefaultMaxCopySize = 256u << 20;
  void SetMaxCopySize(uint32_t bytes) { max_copy_size_ = bytes; }
  uint32_t MaxCopySize() const { return max_copy_size_; }

  // How many threads LoadModuleResources opens the containers on, and
  // BuildResourceIndex builds the index on: 0 (the default) lets each
  // decide (one for a small load or index, a few for a large one), 1 does
  // everything on the calling thread. What a load registers, writes, raises
  // and indexes is the same either way.
  void SetLoadThreads(unsigned threads) { load_threads_ = threads; }

 private:
  struct DemandRecord {
    std::string key;
    std::string path;
    uint32_t count;
    bool temporary;  // a copy in the work directory, deleted with the record
  };
  struct HandleRecord {
    ResourceAccessor* accessor;
    FileHandle accessor_handle;
    ResType type;
  };
  // A container of the merged index, in the index's order.
  struct IndexProvider {
    ResourceAccessor* accessor;
    Tier tier;
  };

  [[gnu::format(printf, 2, 3)]] void Warn(const char* format, ...);
  struct Opening;
  // Below this many archives (HAKs and zips) a load opens everything on its
  // own thread, and below this many entries the index is built on its own
  // thread: starting helpers would cost more than they save.
  static constexpr size_t kParallelArchives = 8;
  static constexpr uint64_t kParallelIndexEntries = 50000;
  // More threads win nothing: the new memory's page faults, which the
  // threads of one process take largely in turn, then bound the work.
  static constexpr unsigned kMaxWorkThreads = 6;
  // The threads for a piece of a load, large or not (SetLoadThreads).
  unsigned WorkThreads(bool large) const;
  Opening ModuleOpening() const;
  void RegisterModule(Opening& opening);
  void LoadCampaign(CampaignRequest& campaign);
  Opening HakOpening(const ResRef& hak) const;
  void RegisterHak(const ResRef& hak, Opening& opening);
  // For each listed HAK, the position of the first listing of its name.
  static std::vector<size_t> FirstListings(const std::vector<ResRef>& haks);
  // A HAK listed again: the warning of its first listing's failure, if any.
  void WarnRepeatedHak(const ResRef& hak, const Opening& first);
  static std::vector<std::string> ListDataZips(const std::string& data_directory);
  void RegisterZip(const std::string& name, Opening& opening);
  void LoadTalkTables(const std::string& alternate_tlk_name);
  void LoadSkeletonConverter();
  // Demands the 2DA, reads it and caches it (the demand is released before
  // returning). Raises what the demand or the reader raise.
  std::shared_ptr<TwoDATable> Load2DA(const std::string& name);

  std::string CopyOut(ResourceAccessor* accessor, FileIndex index, std::string_view name, ResType type);
  // Raises when a copy of `size` bytes is over the limit or would not fit
  // in the temporary folder.
  void CheckCopySize(uint32_t size) const;
  FileHandle AllocateHandle();
  FileHandle RecordHandle(ResourceAccessor* accessor, FileHandle accessor_handle, ResType type);
  // Where the merged index has the key (`name` taken exactly), or null.
  std::optional<ResourceIndex::Location> Find(ResType type, std::string_view name) const {
    return index_.Find(type, name);
  }
  ResourceAccessor* AccessorOf(const ResourceIndex::Location& location) const {
    return providers_[location.container].accessor;
  }

  TextOutput* output_;
  uint64_t next_handle_ = 0;
  std::string module_name_;
  std::string home_directory_;
  std::string install_directory_;
  std::shared_ptr<TlkReader> base_tlk_;
  std::shared_ptr<TlkReader> alternate_tlk_;
  std::map<std::string, std::shared_ptr<TwoDATable>> twoda_cache_;
  std::vector<std::shared_ptr<ResourceAccessor>> encapsulated_;
  std::vector<std::shared_ptr<DirectoryAccessor>> directories_;
  std::vector<std::shared_ptr<ResourceAccessor>> zips_;
  std::map<std::string, DemandRecord> demands_;
  std::map<uint64_t, HandleRecord> handles_;
  std::vector<IndexProvider> providers_;
  ResourceIndex index_;
  uint32_t max_copy_size_ = kDefaultMaxCopySize;
  unsigned load_threads_ = 0;
  // Made by the first copy out of an archive.
  WorkDirectory& MakeWorkDirectory();
  std::string temporary_directory_;
  uint32_t process_id_;
  std::string work_directory_path_;
  std::optional<WorkDirectory> work_directory_;
  std::shared_ptr<SkeletonConverter> skeleton_converter_;
};

// Pairs a Demand with its Release: construction demands and keeps the path,
// destruction releases it (a failing Release is swallowed there, as a
// destructor must not raise).
class DemandedResource {
 public:
  DemandedResource(ResourceManager& manager, const ResRef& name, ResType type);
  DemandedResource(ResourceManager& manager, std::string name, ResType type);
  ~DemandedResource();
  DemandedResource(const DemandedResource&) = delete;
  DemandedResource& operator=(const DemandedResource&) = delete;

  const std::string& Path() const { return path_; }
  ResType Type() const { return type_; }

 private:
  ResourceManager& manager_;
  std::string name_;
  ResType type_;
  std::string path_;
};
