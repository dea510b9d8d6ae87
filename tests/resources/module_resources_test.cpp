// LoadModuleResources over home and install trees made in a temporary
// directory: the module search, HAKs, campaigns, the pwc and override
// directories, the Data zips, their priorities end to end, and the warning of
// every step that fails while the load goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "formats/directory_accessor.h"
#include "resources/resource_manager.h"
#include "support/capture_output.h"
#include "support/game_tree.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"

namespace {

using qrl_test::GameTree;
using qrl_test::ZipMember;

constexpr ResType kNcs = RESTYPE_NCS;

CampaignGuid Guid(char fill) {
  CampaignGuid guid;
  guid.fill(static_cast<uint8_t>(fill));
  return guid;
}

// The same bytes as Guid(fill), as the string the descriptor writers take. A descriptor written
// with GuidText('w') therefore matches a request that wants Guid('w').
std::string GuidText(char fill) { return std::string(16, fill); }

class ModuleResourcesTest : public ::testing::Test {
 protected:
  // Runs a load over the fixture's tree. A test that lays out no "m1" gets the missing-module
  // warning and must allow for it. The call can be repeated on the same manager: the later load
  // replaces what the earlier one registered.
  void Load(const std::string& module = "m1", const std::vector<ResRef>& haks = {},
            CampaignRequest* campaign = nullptr) {
    manager->LoadModuleResources(module, "", tree.Home(), tree.Install(), haks, campaign);
  }
  // The contents of the resource as the manager hands it out, or the
  // failure's message.
  std::string Contents(const std::string& name, ResType type = kNcs) {
    try {
      std::string path = manager->Demand(name, type);
      std::string contents = qrl_test::ReadFile(path);
      // Balances the Demand above. A reference still held when the next load starts is reported as
      // a leaked resource, which would upset tests that compare the output.
      manager->Release(path);
      return contents;
    } catch (const std::runtime_error& error) {
      return error.what();
    }
  }
  // Output of the load without the warnings of a missing dialog.tlk and
  // granny2.dll (their own tests pin those).
  std::string LoadOutput() const {
    std::string text;
    // Messages are joined in the order they arrived, so comparing the result with a literal also
    // checks their order and that nothing else was written.
    for (const std::string& message : output.messages)
      if (message.find("loading granny2") == std::string::npos && message.find("loading base TLK") == std::string::npos)
        text += message;
    return text;
  }

  GameTree tree;
  qrl_test::TempDir temp;
  qrl_test::CaptureOutput output;
  // Last of the members, so it is destroyed first, while the output it was given and its temporary
  // directory still exist.
  std::unique_ptr<ResourceManager> manager = std::make_unique<ResourceManager>(&output, temp.Path() + "/");
};

// One place of the priority list: where "prio.ncs" is put, with the place's
// name as its contents.
struct Place {
  const char* name;
  // A plain function pointer, so the lambdas in the constants below cannot capture anything; the
  // tree and the data reach them as arguments.
  void (*put)(const GameTree& tree, const std::string& data);
};

// Besides the contested "prio", each HAK gets a resource of its own, such as "onlybeta". That one
// shows that a HAK was registered even when a higher place hides its "prio".
void PutInHak(const GameTree& tree, const char* hak, const std::string& data) {
  tree.Erf(std::string("home/hak/") + hak + ".hak", {{"prio", kNcs, data}, {std::string("only") + hak, kNcs, hak}});
}

const Place kHakAlpha{"hak alpha", [](const GameTree& t, const std::string& d) { PutInHak(t, "alpha", d); }};
const Place kHakBeta{"hak beta", [](const GameTree& t, const std::string& d) { PutInHak(t, "beta", d); }};
const Place kModuleArchive{"module archive",
                           [](const GameTree& t, const std::string& d) { t.Erf("home/Modules/m1.mod", {{"prio", kNcs, d}}); }};
const Place kInstallOverride{"install override",
                             [](const GameTree& t, const std::string& d) { t.File("install/Override/prio.ncs", d); }};
// The file lies in a subfolder and is spelled in capitals, so winning with it also requires the
// override search to descend into folders and to ignore letter case.
const Place kHomeOverride{"home override",
                          [](const GameTree& t, const std::string& d) { t.File("home/override/sub/PRIO.NCS", d); }};
const Place kInstallPwc{"install pwc", [](const GameTree& t, const std::string& d) { t.File("install/pwc/prio.ncs", d); }};
const Place kHomePwc{"home pwc", [](const GameTree& t, const std::string& d) { t.File("home/PWC/prio.ncs", d); }};
// The directory counts only if its descriptor carries the requested GUID, so a test using this
// place must ask for Guid('g'); otherwise the script here is never registered.
const Place kCampaign{"campaign", [](const GameTree& t, const std::string& d) {
                        t.Descriptor("home/Campaigns/First Campaign/campaign.cam", GuidText('g'));
                        t.File("home/Campaigns/First Campaign/scripts/prio.ncs", d);
                      }};
const Place kModuleDirectory{"module directory",
                             [](const GameTree& t, const std::string& d) { t.File("home/Modules/m1/prio.ncs", d); }};
// The archive has an entry for the folder itself, which is no resource, and the script below it in
// capitals. The lookup of "prio" must get past both.
const Place kInstallZip{"install zip", [](const GameTree& t, const std::string& d) {
                          t.Zip("install/Data/Scripts.ZIP", {{"Scripts/", "", false}, {"Scripts/PRIO.NCS", d, true}});
                        }};
const Place kHomeZip{"home zip",
                     [](const GameTree& t, const std::string& d) { t.Zip("home/data/mine.zip", {{"prio.ncs", d, false}}); }};

// Takes the places away from the top one at a time: each time the highest
// remaining place must be the one handed out.
void CheckPriorities(const std::vector<Place>& places) {
  for (size_t first = 0; first < places.size(); ++first) {
    SCOPED_TRACE(places[first].name);
    GameTree tree;
    // With three places A, B and C, round 0 writes all of them and expects A, round 1 writes B and
    // C and expects B, and round 2 writes C alone. The order of the list passed in is thus the
    // priority being tested, highest first.
    for (size_t i = first; i < places.size(); ++i) places[i].put(tree, places[i].name);
    qrl_test::TempDir temp;
    qrl_test::CaptureOutput output;
    ResourceManager manager(&output, temp.Path() + "/");
    CampaignRequest campaign;
    CampaignGuid wanted = Guid('g');
    // The request keeps a pointer, not a copy, so the GUID variable must outlive the load.
    campaign.wanted = &wanted;
    // Both HAKs are asked for in each round, even after their files have been left out. The
    // warnings this causes are not checked here; only the winner is.
    manager.LoadModuleResources("m1", "", tree.Home(), tree.Install(), {StringToResRef("alpha"), StringToResRef("beta")},
                                &campaign);
    std::string path = manager.Demand("prio", kNcs);
    EXPECT_EQ(qrl_test::ReadFile(path), places[first].name);
    manager.Release(path);
  }
}

// With the module in an archive, it ranks just below the HAKs and above the override directories.
TEST(ModulePriorityTest, ModuleArchiveView) {
  CheckPriorities({kHakAlpha, kHakBeta, kModuleArchive, kInstallOverride, kHomeOverride, kInstallPwc, kHomePwc,
                   kCampaign, kInstallZip, kHomeZip});
}

// With the module in a directory, its files rank far lower: below the campaign and above only the
// zips. The module archive must stay out of this list, because m1.mod would win the module search
// and the directory would then not be used as the module.
TEST(ModulePriorityTest, ModuleDirectoryView) {
  CheckPriorities({kHakAlpha, kInstallOverride, kHomeOverride, kInstallPwc, kHomePwc, kCampaign, kModuleDirectory,
                   kInstallZip, kHomeZip});
}

TEST_F(ModuleResourcesTest, EveryContainerOfAFullTreeIsRegistered) {
  for (const Place& place : {kHakAlpha, kHakBeta, kModuleArchive, kInstallOverride, kHomeOverride, kInstallPwc,
                             kHomePwc, kCampaign, kInstallZip, kHomeZip})
    place.put(tree, place.name);
  CampaignRequest campaign;
  CampaignGuid wanted = Guid('g');
  campaign.wanted = &wanted;
  Load("m1", {StringToResRef("alpha"), StringToResRef("beta")}, &campaign);
  EXPECT_EQ(LoadOutput(), "");
  EXPECT_EQ(campaign.found, wanted);
  EXPECT_EQ(manager->ProviderCount(ResourceManager::Tier::kEncapsulated), 3u);  // module, beta, alpha
  EXPECT_EQ(manager->ProviderCount(ResourceManager::Tier::kDirectory), 5u);     // campaign, 2 pwc, 2 override
  EXPECT_EQ(manager->ProviderCount(ResourceManager::Tier::kZip), 2u);
  EXPECT_EQ(Contents("onlyalpha"), "alpha");
  EXPECT_EQ(Contents("onlybeta"), "beta");
  EXPECT_EQ(manager->ModuleName(), "m1");
  EXPECT_EQ(manager->HomeDirectory(), tree.Home());
  EXPECT_EQ(manager->InstallDirectory(), tree.Install());
}

// Which candidate becomes the module: each case lays out some candidates,
// each holding "which.ncs" with its own name.
struct ModuleSearchCase {
  const char* name;
  std::vector<const char*> candidates;  // paths below the tree's root
  const char* expected;                 // the candidate handed out
  // Tells how the module was taken in: a .mod or .pwc file counts as an encapsulated provider, a
  // folder as a directory provider.
  ResourceManager::Tier tier;
};

// Lays out one candidate, as an archive or a folder depending on its ending:
// "home/modules/Test.MOD" folds to a name ending in ".mod" and becomes an archive, while
// "install/MODULES/TEST" becomes a folder with a loose file. The original spelling is kept for the
// path and also stored as the contents, so reading "which" names the winner.
void PutCandidate(const GameTree& tree, const std::string& candidate) {
  std::string lower = candidate;
  for (char& c : lower) c = FoldResourceChar(c);
  if (lower.ends_with(".mod") || lower.ends_with(".pwc"))
    tree.Erf(candidate, {{"which", kNcs, candidate}});
  else
    tree.File(candidate + "/which.ncs", candidate);
}

TEST_F(ModuleResourcesTest, ModuleSearchOrder) {
  // Most cases pit neighbours in the search order against each other. Together they fix it as home
  // archive, home pwc, install pwc, home module directory, install archive, install module
  // directory. A new kind of candidate needs a case against the neighbour on either side.
  const std::vector<ModuleSearchCase> cases = {
      {"home archive before install archive", {"home/Modules/test.mod", "install/Modules/test.mod"},
       "home/Modules/test.mod", ResourceManager::Tier::kEncapsulated},
      {"home pwc before install archive", {"home/pwc/test.pwc", "install/Modules/test.mod"}, "home/pwc/test.pwc",
       ResourceManager::Tier::kEncapsulated},
      {"install pwc is found in the first pass", {"install/pwc/test.pwc", "install/Modules/test.mod"},
       "install/pwc/test.pwc", ResourceManager::Tier::kEncapsulated},
      {"home pwc before install pwc", {"home/pwc/test.pwc", "install/pwc/test.pwc"}, "home/pwc/test.pwc",
       ResourceManager::Tier::kEncapsulated},
      {"home archive before home pwc", {"home/Modules/test.mod", "home/pwc/test.pwc"}, "home/Modules/test.mod",
       ResourceManager::Tier::kEncapsulated},
      {"pwc before home module directory", {"home/Modules/test", "install/pwc/test.pwc"}, "install/pwc/test.pwc",
       ResourceManager::Tier::kEncapsulated},
      {"home module directory before install archive", {"home/Modules/test", "install/Modules/test.mod"},
       "home/Modules/test", ResourceManager::Tier::kDirectory},
      {"install archive before install directory", {"install/Modules/test", "install/Modules/test.mod"},
       "install/Modules/test.mod", ResourceManager::Tier::kEncapsulated},
      {"install module directory alone", {"install/MODULES/TEST"}, "install/MODULES/TEST",
       ResourceManager::Tier::kDirectory},
      {"folders in other letter cases", {"home/modules/Test.MOD"}, "home/modules/Test.MOD",
       ResourceManager::Tier::kEncapsulated},
  };
  for (const ModuleSearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    GameTree game;
    for (const char* candidate : c.candidates) PutCandidate(game, candidate);
    // One manager serves all the cases, so the messages of the previous load have to go before
    // this one is judged.
    output.Clear();
    manager->LoadModuleResources("test", "", game.Home(), game.Install());
    EXPECT_EQ(LoadOutput(), "");
    // A module directory is one provider beside the two pwc and two override directories, which
    // are registered even when their folders do not exist, hence 5. An archive is alone in its
    // tier, since no HAKs are requested.
    size_t module_providers = c.tier == ResourceManager::Tier::kDirectory ? 5u : 1u;  // with pwc and override
    EXPECT_EQ(manager->ProviderCount(c.tier), module_providers);
    EXPECT_EQ(Contents("which"), c.expected);
  }
}

TEST_F(ModuleResourcesTest, ModuleDirectoryFilesAreHandedOutInPlace) {
  std::string file = tree.File("home/Modules/m1/scripts/Start.NCS", "start");
  Load();
  std::string path = manager->Demand("start", kNcs);
  // Compares the files and not the path strings, so a different spelling of the same path still
  // passes.
  EXPECT_TRUE(std::filesystem::equivalent(path, file));
  manager->Release(path);
  // The path led to the module's own file and not to a temporary copy, so Release must leave it on
  // disk.
  EXPECT_TRUE(std::filesystem::exists(file));
}

// A module that cannot be had gives one warning; everything else still loads.
struct ModuleFailureCase {
  const char* module;
  // The exact text quoted in the warning, so rewording an exception in the loader or the archive
  // reader shows up here.
  const char* message;
  void (*prepare)(const GameTree& tree);
};

TEST_F(ModuleResourcesTest, ModuleFailuresWarnAndTheRestLoads) {
  auto nothing = [](const GameTree&) {};
  // The first rows need no files, as the name alone decides. Device names are refused in any mix
  // of letter cases, as "Com1" shows beside "con". The later rows lay out something that is found
  // but cannot be opened or read.
  const std::vector<ModuleFailureCase> cases = {
      {"a/b", "Resource name has path characters (illegal).", nothing},
      {"a\\b", "Resource name has path characters (illegal).", nothing},
      {"..", "Resource name has path characters (illegal).", nothing},
      {"con", "Resource name is a DOS device (illegal).", nothing},
      {"Com1", "Resource name is a DOS device (illegal).", nothing},
      {"CONOUT$", "Resource name is a DOS device (illegal).", nothing},
      {"absent", "Couldn't locate module file.", nothing},
      // A damaged archive is reported and no later candidate is tried.
      {"broken", "ReadFile( Header ) failed.",
       [](const GameTree& t) {
         // Starts like an archive but ends after 14 bytes, long before a full header. The archive
         // in the install tree is intact and would provide "which", so the failed lookup of that
         // name below shows that the search stopped here.
         t.File("home/Modules/broken.mod", "MOD V1.0 short");
         t.Erf("install/Modules/broken.mod", {{"which", kNcs, "install"}});
       }},
      {"keys", "ReadFile( Key ) failed.",
       [](const GameTree& t) {
         std::string bytes = qrl_test::ErfWriter().Add("which", kNcs, "x").Build();
         // Offset 16 of the header holds the number of entries. It now claims 1000 where one key
         // was written, so reading the key table runs past the end of the file.
         qrl_test::PutU32(bytes, 16, 1000);
         t.File("home/pwc/keys.pwc", bytes);
       }},
      {"folder", "Failed to open ERF file.", [](const GameTree& t) { t.Directory("home/Modules/folder.mod"); }},
  };
  for (const ModuleFailureCase& c : cases) {
    SCOPED_TRACE(c.module);
    GameTree game;
    c.prepare(game);
    // An override file, a zip and a talk table, one for each kind of step that has to go on after
    // the module has failed. The checks at the end of the loop look for all three.
    game.File("install/override/loose.ncs", "override");
    game.Zip("install/Data/z.zip", {{"zipped.ncs", "zip"}});
    game.File("install/dialog.tlk", qrl_test::TlkWriter().Add("hello").Build());
    output.Clear();
    manager->LoadModuleResources(c.module, "", game.Home(), game.Install());
    EXPECT_EQ(LoadOutput(), std::string("WARNING: Exception '") + c.message +
                                "' loading module resources.  The area map may not function.\n");
    // The requested name is kept although the module could not be loaded.
    EXPECT_EQ(manager->ModuleName(), c.module);
    EXPECT_EQ(Contents("loose"), "override");
    EXPECT_EQ(Contents("zipped"), "zip");
    EXPECT_EQ(Contents("which"), "Failed to locate RESREF 'which'");
    EXPECT_TRUE(manager->HasBaseTalkTable());
  }
}

TEST_F(ModuleResourcesTest, HaksInListOrderAndOneWarningPerFailure) {
  tree.Erf("home/hak/alpha.hak", {{"shared", kNcs, "alpha"}});
  tree.Erf("home/hak/gamma.hak", {{"shared", kNcs, "gamma"}, {"onlygamma", kNcs, "gamma"}});
  tree.File("home/hak/delta.hak", "not an archive at all");
  tree.Erf("install/hak/beta.hak", {{"shared", kNcs, "beta"}});  // HAKs are looked for at home only
  ResRef mixed_case_beta;
  // The bytes are set directly, so the name holds exactly "Beta", and the warning must repeat that
  // spelling.
  std::memcpy(mixed_case_beta.bytes, "Beta", 4);
  ResRef with_path = StringToResRef("../alpha");
  ResRef full;  // 32 characters, no terminator
  std::memset(full.bytes, 'h', sizeof(full.bytes));
  ResRef with_escape;  // a name from module.ifo reaches no terminal as a control sequence
  std::memcpy(with_escape.bytes, "red\x1b[31m", 9);
  Load("m1", {StringToResRef("gamma"), mixed_case_beta, StringToResRef("alpha"), with_path, StringToResRef("delta"),
              full, StringToResRef("prn"), with_escape});
  std::string missing = "WARNING: Failed to load HAK file '%s' (exception '%s').  Certain module resources may be "
                        "unavailable.\n";
  auto warning = [&](const std::string& name, const std::string& message) {
    std::string text = missing;
    // Each call replaces the first "%s" still in the text, so the name has to go in before the
    // message, and a name containing "%s" itself would spoil the result.
    text.replace(text.find("%s"), 2, name);
    text.replace(text.find("%s"), 2, message);
    return text;
  };
  // The HAK warnings come in the reverse of the list's order: the last name given warns first and
  // "Beta", the second, warns last. This fits the priorities checked below, where the front of the
  // list wins and "shared" comes from gamma and not from alpha. The name of 32 letters must be
  // printed whole, without running on past its end.
  EXPECT_EQ(LoadOutput(), "WARNING: Exception 'Couldn't locate module file.' loading module resources.  The area "
                          "map may not function.\n" +
                              warning("red\\u001b[31m", "Failed to open ERF file.") +
                              warning("prn", "Resource name is a DOS device (illegal).") +
                              warning(std::string(32, 'h'), "Failed to open ERF file.") +
                              warning("delta", "ReadFile( Header ) failed.") +
                              warning("../alpha", "Resource name has path characters (illegal).") +
                              warning("Beta", "Failed to open ERF file."));
  EXPECT_EQ(Contents("shared"), "gamma");
  EXPECT_EQ(Contents("onlygamma"), "gamma");
  // Only gamma and alpha were opened; there is no module archive to add a third.
  EXPECT_EQ(manager->ProviderCount(ResourceManager::Tier::kEncapsulated), 2u);
}

TEST_F(ModuleResourcesTest, HakPathsAcceptAHomeWithoutTrailingSeparator) {
  tree.Erf("home/hak/alpha.hak", {{"shared", kNcs, "alpha"}});
  std::string home = tree.Home();
  // Drops the trailing separator, so the load has to put one between the home path and the HAK
  // folder by itself.
  home.pop_back();
  manager->LoadModuleResources("m1", "", home, tree.Install(), {StringToResRef("Alpha")});
  EXPECT_EQ(Contents("shared"), "alpha");
}

// The campaign directory search.
TEST_F(ModuleResourcesTest, CampaignWithTheWantedGuidIsRegistered) {
  tree.Descriptor("home/Campaigns/other/campaign.cam", GuidText('o'));
  tree.File("home/Campaigns/other/c.ncs", "other");
  // The match lies in the second tree searched, with folder and file names in mixed letter case.
  // The search must first get past a home campaign with another GUID and a plain file lying among
  // the campaign folders.
  tree.Descriptor("install/campaigns/Wanted/Campaign.CAM", GuidText('w'));
  tree.File("install/campaigns/Wanted/c.ncs", "install wanted");
  tree.File("home/Campaigns/loose.file", "not a directory");
  CampaignRequest campaign;
  CampaignGuid wanted = Guid('w');
  campaign.wanted = &wanted;
  Load("m1", {}, &campaign);
  EXPECT_EQ(campaign.found, wanted);
  EXPECT_EQ(Contents("c"), "install wanted");

  // The home directory's campaigns are searched first.
  tree.Descriptor("home/Campaigns/also/campaign_v2.cam", GuidText('w'));
  tree.File("home/Campaigns/also/c.ncs", "home wanted");
  // Cleared so that the check after the second load cannot pass on the value the first one left
  // behind.
  campaign.found = {};
  Load("m1", {}, &campaign);
  EXPECT_EQ(campaign.found, wanted);
  EXPECT_EQ(Contents("c"), "home wanted");
  EXPECT_EQ(manager->ProviderCount(ResourceManager::Tier::kDirectory), 5u);  // one campaign only
}

TEST_F(ModuleResourcesTest, CampaignWithoutMatchKeepsTheAdHocMarker) {
  // The one real descriptor in the tree carries a different GUID. The three decoys that follow
  // hold the wanted one, so accepting any of them would change campaign.found. A descriptor's name
  // need not be exactly "campaign", as campaign_v2.cam was accepted in the test above, but "camp"
  // is too short.
  tree.Descriptor("home/Campaigns/one/campaign.cam", GuidText('o'));
  tree.Descriptor("home/Campaigns/one/camp.cam", GuidText('w'));      // not a descriptor by name
  tree.Descriptor("home/Campaigns/one/campaign.gff", GuidText('w'));  // nor by type
  tree.Descriptor("home/Campaigns/two.old/campaign.cam", GuidText('w'));  // has an extension: not listed
  tree.File("home/Campaigns/one/c.ncs", "one");
  CampaignRequest campaign;
  CampaignGuid wanted = Guid('w');
  campaign.wanted = &wanted;
  Load("m1", {}, &campaign);
  EXPECT_EQ(campaign.found, kAdHocCampaignGuid);
  // The marker is the nine characters of "AdHocGUID" padded with seven zeros to 16 bytes. The
  // explicit length is needed because a string made from the literal alone would stop at the first
  // zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(campaign.found.data()), 16), std::string("AdHocGUID\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(Contents("c"), "Failed to locate RESREF 'c'");
  EXPECT_EQ(LoadOutput(), "WARNING: Exception 'Couldn't locate module file.' loading module resources.  The area map "
                          "may not function.\n");
}

TEST_F(ModuleResourcesTest, NoWantedGuidLooksForNoCampaign) {
  tree.Descriptor("home/Campaigns/one/campaign.cam", GuidText('w'));
  tree.File("home/Campaigns/one/c.ncs", "one");
  CampaignRequest campaign;
  // A value the load would not produce itself. It must survive, which sets this case apart from a
  // search without a match, where the ad hoc marker is written.
  campaign.found = Guid('x');
  Load("m1", {}, &campaign);
  EXPECT_EQ(campaign.found, Guid('x'));
  EXPECT_EQ(Contents("c"), "Failed to locate RESREF 'c'");
}

// A descriptor that cannot be read gives the per-descriptor warning and the
// search goes on to the next subdirectory.
struct DescriptorFailureCase {
  const char* name;
  std::string bytes;
  const char* message;
};

TEST_F(ModuleResourcesTest, DamagedDescriptorsWarnAndTheSearchGoesOn) {
  qrl_test::GffWriter no_guid;
  // Sixteen proper GUID bytes under the wrong label, so only the field's name can be the reason
  // for the failure.
  no_guid.AddVoid(0, "Name", GuidText('w'));
  qrl_test::GffWriter not_raw;
  // The label is right, but the field holds a number and not raw bytes.
  not_raw.AddField(0, 4, "GUID", 7);
  std::string bad_version = qrl_test::GffWriter().Build();
  bad_version.replace(qrl_test::GffWriter::kVersionField, 4, "V3.3");
  std::string bad_root = qrl_test::GffWriter().Build();
  // The first word of the first struct is its type, which must be 0xFFFFFFFF for the root of a GFF
  // file. Zero leaves the rest of the file intact and breaks only that check.
  qrl_test::PutU32(bad_root, qrl_test::GffWriter().GetLayout().struct_offset, 0);
  std::vector<DescriptorFailureCase> cases = {
      {"short guid", [] {
         qrl_test::GffWriter w;
         // One byte short of the 16 a GUID needs; the next case is one byte too long. Both must be
         // refused and neither padded nor cut.
         w.AddVoid(0, "GUID", std::string(15, 'w'));
         return w.Build();
       }(), "Malformed GUID."},
      {"long guid", [] {
         qrl_test::GffWriter w;
         w.AddVoid(0, "GUID", std::string(17, 'w'));
         return w.Build();
       }(), "Malformed GUID."},
      {"no guid field", no_guid.Build(), "Failed to read GUID."},
      {"guid of another type", not_raw.Build(), "Failed to read GUID."},
      {"version", bad_version, "Unrecognized GFF version."},
      {"root", bad_root, "Unexpected root structure type."},
      {"empty file", "", "ReadFile( &m_Header ) failed."},
  };
  // Every section check of the reader, and a GUID whose length runs past the
  // field data.
  using W = qrl_test::GffWriter;
  const std::vector<std::pair<size_t, const char*>> patches = {
      {W::kStructCountField, "Struct accounting is incorrect."},
      {W::kFieldCountField, "Field accounting is incorrect."},
      {W::kLabelCountField, "Label accounting is incorrect."},
      {W::kFieldDataCountField, "Field data accounting is incorrect."},
      {W::kFieldIndicesCountField, "Field indicies accounting is incorrect."},
      {W::kListIndicesCountField, "List indicies accounting is incorrect."},
  };
  // Each round starts from a valid descriptor holding the wanted GUID and raises a single count,
  // so only that section's check can fail. The value also probes the arithmetic: 0x10000000 labels
  // of 16 bytes come to exactly 2^32 bytes, which a 32-bit product would see as 0.
  for (const auto& [field, message] : patches) {
    W writer;
    writer.AddVoid(0, "GUID", GuidText('w'));
    std::string bytes = writer.Build();
    qrl_test::PutU32(bytes, field, 0x10000000);
    cases.push_back({message, bytes, message});
  }
  {
    W writer;
    writer.AddVoid(0, "GUID", GuidText('w'));
    std::string bytes = writer.Build();
    // The section counts stay correct here, so the failure has to come from reading the field
    // itself, where a length of 1000 meets a GUID of 16 bytes.
    qrl_test::PutU32(bytes, writer.FieldDataOffsetOf(0), 1000);
    cases.push_back({"guid past the field data", bytes, "Failed to read GUID."});
    W odd;
    odd.AddVoid(0, "GUID", GuidText('w'));
    bytes = odd.Build();
    // A field index takes 4 bytes, so a section of 2 bytes cannot hold whole ones. The offset is
    // moved to just behind the header to keep those 2 bytes inside the file; otherwise the
    // accounting check could fail first and hide the one meant here.
    qrl_test::PutU32(bytes, W::kFieldIndicesOffsetField, W::kHeaderSize);
    qrl_test::PutU32(bytes, W::kFieldIndicesCountField, 2);
    cases.push_back({"odd field indices", bytes, "Field indicies array is not a multiple of FIELD_INDEX."});
  }
  for (const DescriptorFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    GameTree game;
    // The damaged descriptor lies at home, which is searched before the install directory, so it
    // is met before the good one. It is the only file in its folder, which makes its index 0 in
    // the warning.
    game.File("home/Campaigns/damaged/campaign.cam", c.bytes);
    game.Descriptor("install/Campaigns/good/campaign.cam", GuidText('w'));
    game.File("install/Campaigns/good/c.ncs", "good");
    CampaignRequest campaign;
    CampaignGuid wanted = Guid('w');
    campaign.wanted = &wanted;
    output.Clear();
    manager->LoadModuleResources("m1", "", game.Home(), game.Install(), {}, &campaign);
    std::string failure;
    for (const std::string& message : output.messages)
      if (message.starts_with("WARNING: Failed to process campaign")) failure += message;
    // The loader adds its own separator after the home path, and the expected text repeats this by
    // joining Home() and "/Campaigns" in the same way.
    EXPECT_EQ(failure, "WARNING: Failed to process campaign (FileId #0) in '" + game.Home() + "/Campaigns/damaged': '" +
                           c.message + "'.\n");
    EXPECT_EQ(campaign.found, wanted);
    EXPECT_EQ(Contents("c"), "good");
  }
}

TEST_F(ModuleResourcesTest, FileIdOfTheWarningIsTheDescriptorsIndex) {
  tree.File("home/Campaigns/one/a.ncs", "a");
  // Long enough for the header to be read in full, so the failure is the unknown version and not a
  // short read.
  tree.File("home/Campaigns/one/campaign.cam", "garbage that is no GFF file at all, long enough for a header.....");
  tree.File("home/Campaigns/one/b.ncs", "b");
  // The order in which a directory is listed is not fixed, so the expected index is taken from a
  // second accessor over the same folder. The two scripts beside the descriptor give it a chance
  // of being something other than 0.
  DirectoryAccessor listing(tree.Home() + "/Campaigns/one");
  uint64_t descriptor = 0;
  for (uint64_t i = 0; i < listing.GetEncapsulatedFileCount(); ++i) {
    ResRef name;
    ResType type = INVALID_RESTYPE;
    listing.GetEncapsulatedFileEntry(FileIndex(i), name, type);
    if (type == RESTYPE_CAM) descriptor = i;
  }
  CampaignRequest campaign;
  CampaignGuid wanted = Guid('w');
  campaign.wanted = &wanted;
  Load("m1", {}, &campaign);
  // Message 0 is the warning about the missing module, which comes before the campaign search.
  // Using at() makes the test fail with an exception if there is no second message.
  EXPECT_EQ(output.messages.at(1), "WARNING: Failed to process campaign (FileId #" + std::to_string(descriptor) +
                                       ") in '" + tree.Home() + "/Campaigns/one': 'Unrecognized GFF version.'.\n");
  EXPECT_EQ(campaign.found, kAdHocCampaignGuid);
}

TEST_F(ModuleResourcesTest, DataZipsOfBothDirectoriesInstallFirst) {
  tree.Zip("home/Data/home.zip", {{"shared.ncs", "home"}, {"homeonly.ncs", "home only", false}});
  // The folder entry is no resource, and the nested file answers to plain "shared". The home zip
  // has a "shared" too, so the contents read below tell which of the two zips won.
  tree.Zip("install/DATA/Install.Zip", {{"Dir/", ""},
                                        {"Dir/Deeper/SHARED.NCS", "install", false},
                                        {"Big.2da", std::string(10000, 'x'), true},
                                        {"empty.ncs", "", false}});
  tree.Directory("install/DATA/folder.zip");  // a directory is skipped
  tree.File("install/DATA/notes.txt", "not a zip");
  Load();
  EXPECT_EQ(Contents("shared"), "install");
  EXPECT_EQ(Contents("homeonly"), "home only");
  EXPECT_EQ(Contents("big", RESTYPE_2DA), std::string(10000, 'x'));
  // A member of zero bytes is a resource like the others: it is handed out as an empty file and
  // not reported as missing.
  EXPECT_EQ(Contents("empty"), "");
  EXPECT_EQ(manager->ProviderCount(ResourceManager::Tier::kZip), 2u);
  EXPECT_EQ(LoadOutput(), "WARNING: Exception 'Couldn't locate module file.' loading module resources.  The area map "
                          "may not function.\n");
}

TEST_F(ModuleResourcesTest, RefusedZipsWarnAndTheOthersLoad) {
  tree.File("install/Data/garbage.zip", "PK not really");
  tree.File("install/Data/empty.zip", "");
  // One member without an extension gets the whole archive refused, including the valid "good.ncs"
  // in front of it. That is why "good" must read back as the contents from good.zip and not as
  // "x".
  tree.Zip("install/Data/noext.zip", {{"good.ncs", "x"}, {"README", "no extension"}});
  tree.Zip("install/Data/good.zip", {{"good.ncs", "good"}});
  Load();
  // Skips the first message, the missing-module warning. The talk table and granny2 warnings are
  // filtered out by their text, as their position depends on the other steps.
  std::vector<std::string> warnings(output.messages.begin() + 1, output.messages.end());
  std::erase_if(warnings, [](const std::string& m) {
    return m.find("granny2") != std::string::npos || m.find("base TLK") != std::string::npos;
  });
  std::sort(warnings.begin(), warnings.end());  // the file system's order is not fixed
  const std::string data = tree.Install() + "/Data/";
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "WARNING: Failed to open .zip archive 'empty.zip': exception 'Failed to open .zip archive '" +
                              data + "empty.zip'.'.\n",
                          "WARNING: Failed to open .zip archive 'garbage.zip': exception 'Failed to open .zip "
                          "archive '" + data + "garbage.zip'.'.\n",
                          "WARNING: Failed to open .zip archive 'noext.zip': exception '_splitpath_s 'z:\\readme'. "
                          "failed'.\n",
                      }));
  EXPECT_EQ(Contents("good"), "good");
  EXPECT_EQ(manager->ProviderCount(ResourceManager::Tier::kZip), 1u);
}

TEST_F(ModuleResourcesTest, MissingDirectoriesLoadQuietly) {
  manager->LoadModuleResources("m1", "", temp.Path("nowhere") + "/", "");
  EXPECT_EQ(LoadOutput(), "WARNING: Exception 'Couldn't locate module file.' loading module resources.  The area map "
                          "may not function.\n");
  EXPECT_EQ(manager->GetEncapsulatedFileCount(), 0u);
  // The pwc and override directories of both trees count as providers even with nothing behind
  // them, and they add no entries to the index.
  EXPECT_EQ(manager->ProviderCount(ResourceManager::Tier::kDirectory), 4u);
  EXPECT_FALSE(manager->HasBaseTalkTable());
}

std::vector<std::string> IndexListing(ResourceManager& manager) {
  std::vector<std::string> listing;
  for (uint64_t i = 0; i < manager.GetEncapsulatedFileCount(); ++i) {
    ResRef name;
    ResType type = INVALID_RESTYPE;
    // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and so cannot
    // be used in a function that returns one.
    EXPECT_TRUE(manager.GetEncapsulatedFileEntry(FileIndex(i), name, type));
    listing.push_back(MakeResourceKey(type, name));
  }
  return listing;
}

TEST_F(ModuleResourcesTest, LoadingTwiceGivesTheSameIndex) {
  for (const Place& place : {kHakAlpha, kModuleArchive, kInstallOverride, kHomePwc, kInstallZip, kHomeZip})
    place.put(tree, place.name);
  tree.File("home/override/extra.2da", "2DA V2.0\n\nA\n0 x\n");
  Load("m1", {StringToResRef("alpha")});
  std::vector<std::string> first = IndexListing(*manager);
  // Held over the second load on purpose. The name resolves to the HAK, so the path is a copy
  // taken out of an archive and not a file of the tree.
  std::string held = manager->Demand("prio", kNcs);
  output.Clear();
  Load("m1", {StringToResRef("alpha")});
  // The demand still held at the second load is a leak, and its copy goes.
  EXPECT_EQ(output.messages.at(0), "WARNING: Unloading leaked resource '" + held + "' (1 refs)...\n");
  EXPECT_FALSE(std::filesystem::exists(held));
  EXPECT_EQ(IndexListing(*manager), first);
  EXPECT_EQ(first.size(), 3u);  // prio (once, however many places hold it), onlyalpha, extra
  EXPECT_EQ(Contents("prio"), "hak alpha");
}

// A load whose containers are opened on several threads registers, writes
// and hands out exactly what a load opening them one by one does: the same
// warnings in the same order, the same index in the same order, the same
// winner for every name.
TEST(ModuleLoadThreadsTest, OpeningOnThreadsChangesNothing) {
  GameTree tree;
  for (const Place& place : {kHakAlpha, kHakBeta, kModuleArchive, kInstallOverride, kHomeOverride, kInstallPwc,
                             kHomePwc, kCampaign})
    place.put(tree, place.name);
  // Broken containers among the good ones put warnings into the output, so the comparison covers
  // the order of failures as well as that of successes.
  tree.File("home/hak/broken.hak", "not an archive at all");
  tree.File("install/Data/garbage.zip", "PK not really");
  tree.Zip("install/Data/noext.zip", {{"good.ncs", "x"}, {"README", "no extension"}});
  for (int z = 0; z < 12; ++z) {
    std::vector<ZipMember> members = {{"shared.ncs", "zip " + std::to_string(z)}, {"prio.ncs", "zip"}};
    // The zips overlap on purpose: zip 0 holds r0 to r19 and zip 1 holds r7 to r26, so r7 reads
    // "0/7" in one and "1/0" in the other. The contents give away which zip won, and a change in
    // registration order would show.
    for (int m = 0; m < 20; ++m)
      members.push_back({"set/r" + std::to_string((z * 7 + m) % 50) + ".ncs", std::to_string(z) + "/" + std::to_string(m)});
    tree.Zip("install/Data/z" + std::to_string(z) + ".zip", members);
  }
  tree.Zip("home/Data/mine.zip", {{"shared.ncs", "home"}});
  struct Outcome {
    std::vector<std::string> messages;
    std::vector<std::string> listing;
    std::vector<std::string> contents;
  };
  // Runs one complete load with a manager and temporary directory of its own over the shared tree.
  // The tree's paths are then the same in all messages, while the paths handed out by Demand
  // differ between runs, which is why their contents are kept for comparison.
  auto load = [&](unsigned threads) {
    qrl_test::TempDir temp;
    qrl_test::CaptureOutput output;
    ResourceManager manager(&output, temp.Path() + "/");
    manager.SetLoadThreads(threads);
    CampaignRequest campaign;
    CampaignGuid wanted = Guid('g');
    campaign.wanted = &wanted;
    manager.LoadModuleResources("m1", "", tree.Home(), tree.Install(),
                                {StringToResRef("alpha"), StringToResRef("broken"), StringToResRef("beta")},
                                &campaign);
    // The messages are copied before the first Demand, so they cover the load alone.
    Outcome outcome{output.messages, IndexListing(manager), {}};
    for (uint64_t i = 0; i < manager.GetEncapsulatedFileCount(); ++i) {
      ResRef name;
      ResType type = INVALID_RESTYPE;
      manager.GetEncapsulatedFileEntry(FileIndex(i), name, type);
      std::string path = manager.Demand(name, type);
      outcome.contents.push_back(qrl_test::ReadFile(path));
      manager.Release(path);
    }
    return outcome;
  };
  const Outcome one = load(1);
  // Keeps the comparisons from passing on loads that found almost nothing. The zips give 50
  // different "r" names, and with "prio", "shared", "onlyalpha" and "onlybeta" the index should
  // reach 54.
  ASSERT_GT(one.listing.size(), 50u);
  EXPECT_NE(std::find(one.contents.begin(), one.contents.end(), "hak alpha"), one.contents.end());
  for (unsigned threads : {2u, 4u, 16u}) {
    SCOPED_TRACE(threads);
    const Outcome many = load(threads);
    EXPECT_EQ(many.messages, one.messages);
    EXPECT_EQ(many.listing, one.listing);
    EXPECT_EQ(many.contents, one.contents);
  }
}

}  // namespace
