/*
 * Builds and serves the state that everything in one process shares: settings trees, account data,
 * the plug-in list, the audio device, the command manager and a few images. getSharedData() hands
 * it out through a weak pointer, so it lives as long as somebody holds it and a later call builds
 * a new one. The constructor fills it from files, attachListeners() then connects what needs the
 * message thread, and from there change messages and tree callbacks lead to the save methods. The
 * destructor writes what is still outstanding. Settings trees are loaded on first request under
 * settingsLock; a save takes settingsFileLock first and settingsLock inside it.
 */
#include "MySharedData.h"
#include "library/LibraryManager.h"
#include "base/CheckedXml.h"

#include "base/BuiltInEffects.h"
#include "base/DataFiles.h"
#include "base/Ids.h"
#include "base/ProductConfig.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "base/TreeStreams.h"
#include "base/UiHooks.h"
#include "online/SessionToken.h"

#include <cmath>
#include <limits>

namespace
{
juce::File userDataFile() { return SharedConstants::settingsFolder().getChildFile ("user"); }
juce::File pluginListFile() { return SharedConstants::userDataFolder().getChildFile ("plugins.xml"); }

juce::ValueTree readTreeFile (const juce::File& file)
{
    return TreeStreams::readTreeFile (file);
}

juce::Result writeTreeFile (const juce::File& file, const juce::ValueTree& tree, bool ownerOnly = false)
{
    return SafeFiles::writeAtomically (file, [&tree] (juce::OutputStream& out)
    {
        tree.writeToStream (out);
        return true;
    }, ownerOnly);
}

/** Account replies may carry credentials; those never go into the plain user file. */
bool isSecretKey (const juce::Identifier& key)
{
    // Lower case and a substring search catch composed names: "accessToken" becomes "accesstoken"
    // and matches "token". A harmless key such as "tokenCount" is dropped as well.
    const auto k = key.toString().toLowerCase();
    return k.contains ("password") || k.contains ("token") || k.contains ("secret");
}

// Strips a deep copy, so the live tree keeps its credentials for the running process while the
// copy that goes to disk has none.
juce::ValueTree withoutSecrets (const juce::ValueTree& tree)
{
    auto copy = tree.createCopy();

    // A lambda cannot name itself, so the std::function is captured by reference to recurse. The
    // tree parameter is a handle: removing from it changes the copy itself, at each depth.
    std::function<void (juce::ValueTree)> strip = [&strip] (juce::ValueTree t)
    {
        // Counts down because a removal shifts the later indices: with three properties, removing
        // index 1 moves index 2 to 1, which an upward loop would skip.
        for (int i = t.getNumProperties(); --i >= 0;)
            if (isSecretKey (t.getPropertyName (i)))
                t.removeProperty (t.getPropertyName (i), nullptr);

        for (auto child : t)
            strip (child);
    };

    strip (copy);
    return copy;
}

// The weak pointer lets the static holder find the shared object without keeping it alive until
// the process ends.
struct SharedDataHolder
{
    juce::SpinLock lock;
    std::weak_ptr<MySharedData> instance;
};

SharedDataHolder& sharedDataHolder()
{
    // Built on the first call, so code that runs during static initialisation can already use it.
    static SharedDataHolder holder;
    return holder;
}
} // namespace

//==============================================================================
std::shared_ptr<MySharedData> getSharedData()
{
    auto& holder = sharedDataHolder();
    // Held during construction too, so two threads asking at once get the same object. A spin lock
    // is not re-entrant: nothing the MySharedData constructor runs may call getSharedData() on
    // this thread, or it waits for itself.
    const juce::SpinLock::ScopedLockType sl (holder.lock);

    if (auto existing = holder.instance.lock())
        return existing;

    auto created = std::make_shared<MySharedData>();
    holder.instance = created;

    // Change listeners may only be added on the message thread; a worker thread
    // that creates the shared state leaves that to it.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        created->attachListeners();
    }
    else
    {
        // A weak pointer in the posted message does not prolong the object's life; if the last
        // owner lets go before the message arrives, nothing is attached.
        std::weak_ptr<MySharedData> weak (created);
        juce::MessageManager::callAsync ([weak]
        {
            if (auto shared = weak.lock())
                shared->attachListeners();
        });
    }

    return created;
}

//==============================================================================
MySharedData::PluginScannerFactory& MySharedData::pluginScannerFactory()
{
    static PluginScannerFactory factory = nullptr;
    return factory;
}

// The constructor reads the factory once, so it has to be set before the first getSharedData().
// Without one, the plug-in list keeps the framework's own way of scanning.
void MySharedData::setPluginScannerFactory (PluginScannerFactory factory)
{
    pluginScannerFactory() = factory;
}

MySharedData::MySharedData()
    : edgeFadeImage (juce::Image::SingleChannel, 128, 128, true),
      colourNoiseImage (juce::Image::ARGB, 128, 128, true),
      grainImage (juce::Image::SingleChannel, 256, 256, true)
{
    if (! isRunningInAuval())
    {
        ensureDefaultStyleSheet();
        directory = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);

        // Off the message thread getSharedData() has it made there.
        if (juce::MessageManager::existsAndIsCurrentThread())
            createCommandManager();
    }

    library = std::make_unique<LibraryManager>();

    formatManager.addFormat (new juce::VST3PluginFormat());
    formatManager.addFormat (new juce::VSTPluginFormat());
    if (auto makeScanner = pluginScannerFactory())
        knownPlugins.setCustomScanner (makeScanner());

    onManagePlugins = UiHooks::get().openPluginList;

    if (auto xml = juce::XmlDocument::parse (pluginListFile()))
    {
        knownPlugins.recreateFromXml (*xml);

        // The baseline is the list written out again, not the text of the file:
        // pluginListChangedSinceSave() compares against createXml() output, and mere differences
        // in formatting would otherwise count as a change.
        if (auto reread = knownPlugins.createXml())
            lastSavedPluginList = reread->toString();
    }

    // Comes after the baseline is taken, so a built-in that the stored list lacks shows up as a
    // change and attachListeners() gets it saved.
    addBuiltInPluginDescriptions();

    // Signal handlers belong to the process: inside a host they would replace the
    // host's own and point into code that is gone once the plug-in is unloaded.
    if (juce::JUCEApplicationBase::isStandaloneApp())
        installCrashHandler();

    // The listener is already in place when the file is read; loadUserData() raises
    // suppressUserDataSave meanwhile, so filling the tree does not write the file straight back.
    userData.addListener (this);
    loadUserData();
    installZipPacks();

    createImages();
}

MySharedData::~MySharedData()
{
    // A change of the list whose message has not arrived yet is still written;
    // an unchanged list is not, so a newer list of another process survives.
    if (pluginListChangedSinceSave())
        savePluginList();

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        knownPlugins.removeChangeListener (this);

        if (deviceManager != nullptr)
            deviceManager->removeChangeListener (this);
    }

    // Listening ends before the last save, so no tree change made from here on can start another
    // one.
    userData.removeListener (this);
    saveUserData();

    edgeFadeImage = {};
    colourNoiseImage = {};
    grainImage = {};
    library.reset();
    deleteCommandManager();
    deviceManager.reset();
}

/** Owns the command manager. The framework deletes what is left of these at its
    shutdown, newest first: made after the desktop, this goes before it, so the
    manager leaves the desktop it listens to instead of making a new one. */
struct MySharedData::CommandManagerOwner : juce::DeletedAtShutdown
{
    juce::ApplicationCommandManager manager;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CommandManagerOwner)
};

// Null until createCommandManager() has run, for the whole run under auval, and again once the
// owner is deleted, because commandManagerOwner refers to it weakly. Callers have to check.
juce::ApplicationCommandManager* MySharedData::getCommandManager() const
{
    auto* owner = commandManagerOwner.get();
    return owner != nullptr ? &owner->manager : nullptr;
}

void MySharedData::createCommandManager()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (commandManagerOwner != nullptr || isRunningInAuval())
        return;

    // The framework's desktop has no lock: made here, on the message thread, and first.
    juce::Desktop::getInstance();
    auto* owner = new CommandManagerOwner();
    // Registering asks this object for its commands through getAllCommands() and getCommandInfo(),
    // so both must answer for each command at this point.
    owner->manager.registerAllCommandsForTarget (this);
    owner->manager.setFirstCommandTarget (this);
    commandManagerOwner = owner;
}

void MySharedData::deleteCommandManager()
{
    if (commandManagerOwner == nullptr)
        return;

    // On the message thread the manager goes at once, and the weak reference turns null with it.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        delete commandManagerOwner.get();
        return;
    }

    // A host may release the last processor on its own thread. Posted, the manager
    // goes on the message thread; a post that never runs leaves it to the shutdown.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync ([owner = commandManagerOwner] { delete owner.get(); });
}

// A set executableFileName takes the place of the real lookup. The match ignores case and accepts
// a part of the name, so "auvaltool" counts. A true result keeps the look and feel, the command
// manager and the processor registry out of a validation run.
bool MySharedData::isRunningInAuval() const
{
    // The process's program (the host in the plug-in forms), not the plug-in's own file.
    const auto name = executableFileName != nullptr ? executableFileName()
                                                    : juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
    return name.containsIgnoreCase ("auval");
}

void MySharedData::ensureDefaultStyleSheet()
{
    if (isRunningInAuval())
        return;

    // The default look and feel belongs to the message thread; processors may be
    // built on any thread, so they hand the job over.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr)
        return;

    if (messageManager->isThisTheMessageThread())
    {
        installDefaultStyleSheet();
        return;
    }

    // Merges requests: exchange() returns the old value, so of ten processors built on a worker
    // thread before the message runs, the first posts and the other nine find true.
    static std::atomic<bool> posted { false };

    if (! posted.exchange (true))
        juce::MessageManager::callAsync ([]
        {
            // Cleared before installing, so a request that arrives during the installation posts a
            // new message instead of being lost.
            posted = false;
            installDefaultStyleSheet();
        });
}

void MySharedData::installDefaultStyleSheet()
{
    if (auto* install = UiHooks::get().installDefaultLookAndFeel)
        install();
}

void MySharedData::createImages()
{
    if (auto* draw = UiHooks::get().drawSoftEdgeImage)
        draw (edgeFadeImage);

    juce::Random random;
    // A fresh seed gives each shared object a different noise pattern.
    random.setSeedRandomly();

    for (int y = 0; y < colourNoiseImage.getHeight(); ++y)
        for (int x = 0; x < colourNoiseImage.getWidth(); ++x)
            colourNoiseImage.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256),
                                                             (juce::uint8) random.nextInt (256),
                                                             (juce::uint8) random.nextInt (256)));

    // A single-channel image stores alpha alone, so the random value goes into alpha and the black
    // has no effect.
    for (int y = 0; y < grainImage.getHeight(); ++y)
        for (int x = 0; x < grainImage.getWidth(); ++x)
            grainImage.setPixelAt (x, y, juce::Colour::fromRGBA (0, 0, 0, (juce::uint8) random.nextInt (256)));
}

//==============================================================================
std::optional<juce::File> MySharedData::getSettingsFile (const juce::String& name)
{
    // Names come from processors and the application; separators and other illegal
    // characters go, so the file is one component inside the Settings folder.
    const auto stem = juce::File::createLegalFileName (name).trim();

    // "Delay/2" becomes "Delay2", but a name of nothing except separators, such as "//", leaves an
    // empty stem and so has no file.
    if (stem.isEmpty())
        return std::nullopt;

    return SafeFiles::resolveInside (SharedConstants::settingsFolder(), stem + ".settings");
}

// The caller must hold settingsLock, since a first request appends to allSettings. Each name is
// read from disk once; later calls find the child. An identifier may not be empty, so an empty
// name shares the tree "invalid", which has no file behind it and stays in memory.
juce::ValueTree MySharedData::findOrLoadSettingsTree (const juce::String& name)
{
    const juce::Identifier type (name.isNotEmpty() ? name : juce::String ("invalid"));

    if (auto existing = allSettings.getChildWithName (type); existing.isValid())
        return existing;

    juce::ValueTree settings (type);
    allSettings.appendChild (settings, nullptr);

    // A missing or unreadable file leaves the new tree empty. Copying the content rather than the
    // tree keeps the type equal to the requested name, whatever type the file's root has, so the
    // next lookup finds it.
    if (const auto file = getSettingsFile (name))
        if (const auto stored = readTreeFile (*file); stored.isValid())
            settings.copyPropertiesAndChildrenFrom (stored, nullptr);

    return settings;
}

// Returns a handle to the live tree, and the lock covers just the lookup. Where several threads
// use the same settings, copySettingsTree() and updateSettingsTree() do their reading and writing
// under the lock.
juce::ValueTree MySharedData::getSettingsTree (const juce::String& name)
{
    const juce::ScopedLock sl (settingsLock);
    return findOrLoadSettingsTree (name);
}

juce::ValueTree MySharedData::copySettingsTree (const juce::String& name)
{
    const juce::ScopedLock sl (settingsLock);
    return findOrLoadSettingsTree (name).createCopy();
}

// The change runs with settingsLock held, so keep it short. It must not call saveSettingsTree():
// that takes settingsFileLock before settingsLock, and the reverse order could deadlock with a
// save on another thread.
void MySharedData::updateSettingsTree (const juce::String& name, const std::function<void (juce::ValueTree&)>& change)
{
    const juce::ScopedLock sl (settingsLock);
    auto tree = findOrLoadSettingsTree (name);

    if (change)
        change (tree);
}

// settingsFileLock lets one writer at a time through, while settingsLock is held just for the
// copy, so readers and updaters do not wait for the disk.
juce::Result MySharedData::saveSettingsTree (const juce::String& name)
{
    const auto file = getSettingsFile (name);

    if (! file.has_value())
        return juce::Result::fail ("\"" + name + "\" cannot name a settings file.");

    // The copy is taken inside the writers' turn, so the file ends with the newest state.
    const juce::ScopedLock fl (settingsFileLock);
    const auto tree = copySettingsTree (name);

    // Something in the way of the file (a folder of that name) goes first.
    if (file->isDirectory())
        file->deleteRecursively();

    return writeTreeFile (*file, tree);
}

// A three-way merge: base is the state an editor started from, changed is what it ended with, and
// target may have moved on in between. What the editor altered goes into target; what it left
// alone keeps target's newer value.
void MySharedData::applySettingsChanges (juce::ValueTree& target, const juce::ValueTree& base, const juce::ValueTree& changed)
{
    for (int i = 0; i < changed.getNumProperties(); ++i)
    {
        const auto key = changed.getPropertyName (i);
        const auto& value = changed.getProperty (key);

        // With base 1 and changed 1, a target of 3 stays 3; with changed 2 it becomes 2. A key
        // that target or base lacks is written from changed in either case.
        if (! target.hasProperty (key) || ! base.hasProperty (key) || base.getProperty (key) != value)
            target.setProperty (key, value, nullptr);
    }

    // In base but gone from changed means the editor removed it, so it leaves target too. Keys
    // found in target alone are not touched.
    for (int i = 0; i < base.getNumProperties(); ++i)
        if (const auto key = base.getPropertyName (i); ! changed.hasProperty (key))
            target.removeProperty (key, nullptr);

    // Children are matched by type and replaced whole, not merged inside, so siblings are expected
    // to differ in type.
    for (const auto& child : changed)
    {
        const auto existing = target.getChildWithName (child.getType());

        if (const auto before = base.getChildWithName (child.getType());
            existing.isValid() && before.isValid() && before.isEquivalentTo (child))
            continue;

        // A node can have one parent, so target gets a copy and changed stays intact.
        auto copy = child.createCopy();

        if (existing.isValid())
        {
            // The replacement takes the old child's index, so the order of target's children
            // survives.
            const int index = target.indexOf (existing);
            target.removeChild (index, nullptr);
            target.addChild (copy, index, nullptr);
        }
        else
        {
            target.appendChild (copy, nullptr);
        }
    }

    for (const auto& child : base)
        if (! changed.getChildWithName (child.getType()).isValid())
            target.removeChild (target.getChildWithName (child.getType()), nullptr);
}

//==============================================================================
int MySharedData::getUserId() const
{
    // -1 stands for an account without an id, as after clearUserData().
    return userData.getProperty (Ids::id, -1);
}

juce::String MySharedData::getUserName() const
{
    if (userData.hasProperty (Ids::name))
        return userData.getProperty (Ids::name).toString();

    return userData.getProperty (Ids::userName, juce::String()).toString();
}

juce::String MySharedData::getUserEmail() const
{
    if (userData.hasProperty (Ids::email))
        return userData.getProperty (Ids::email).toString();

    return ProductConfig::get (ProductConfig::Keys::signedOutEmail);
}

bool MySharedData::isDeveloperAccount() const
{
    // Whole addresses only: this flag shows developer menus and nothing else,
    // and the e-mail comes from a file the user can edit.
    const auto email = userData.getProperty (Ids::email, juce::String()).toString().trim();

    if (email.isEmpty())
        return false;

    // Trimming allows spaces around the commas; blank entries left by doubled commas are skipped
    // in the comparison below.
    auto developers = juce::StringArray::fromTokens (ProductConfig::get (ProductConfig::Keys::developerEmails), ",", {});
    developers.trim();

    return std::any_of (developers.begin(), developers.end(),
                        [&] (const juce::String& dev) { return dev.isNotEmpty() && dev.equalsIgnoreCase (email); });
}

void MySharedData::loadUserData()
{
    const auto file = userDataFile();
    file.getParentDirectory().createDirectory();

    if (file.existsAsFile())
    {
        const juce::ScopedValueSetter<bool> suppress (suppressUserDataSave, true);
        const auto stored = readTreeFile (file);

        userData.removeAllProperties (nullptr);
        userData.removeAllChildren (nullptr);

        if (stored.isValid())
            userData.copyPropertiesAndChildrenFrom (stored, nullptr);
    }

    // The remembered folder counts just when its path is absolute and it still exists; otherwise
    // directory keeps the value it had.
    const juce::File remembered (userData.getProperty (Ids::directory, juce::String()).toString());

    if (juce::File::isAbsolutePath (remembered.getFullPathName()) && remembered.isDirectory())
        directory = remembered;
}

juce::Result MySharedData::saveUserData()
{
    // Within 10 s of the computer starting the file is left alone. The caller hears
    // that nothing was written; the next save writes the whole account as it is then.
    if ((millisecondClock ? millisecondClock() : juce::Time::getMillisecondCounter()) <= 9999)
        return juce::Result::fail ("The account data was not written yet (the computer started less than 10 s ago); the next save writes it.");

    {
        const juce::ScopedValueSetter<bool> suppress (suppressUserDataSave, true);
        // Setting a property calls valueTreePropertyChanged(), which would start this save again
        // from within itself; the guard prevents that.
        userData.setProperty (Ids::directory, directory.getFullPathName(), nullptr);
    }

    const auto result = writeTreeFile (userDataFile(), withoutSecrets (userData), true);

    if (result.failed())
        juce::Logger::writeToLog ("Saving the account data failed: " + result.getErrorMessage());

    return result;
}

// The guard ends before the save, so clearing many properties costs one write. saveUserData() then
// sets the directory again, so the chosen folder outlives signing out.
void MySharedData::clearUserData()
{
    SessionToken::clear(); // signing out ends the web session too

    {
        const juce::ScopedValueSetter<bool> suppress (suppressUserDataSave, true);
        userData.removeAllProperties (nullptr);
        userData.removeAllChildren (nullptr);
    }

    saveUserData();
}

// Properties in the reply overwrite those of the same name, and the others stay. The guard makes a
// reply with five properties write the file once, not five times.
void MySharedData::mergeUserData (const juce::ValueTree& reply)
{
    {
        const juce::ScopedValueSetter<bool> suppress (suppressUserDataSave, true);

        for (int i = 0; i < reply.getNumProperties(); ++i)
        {
            const auto key = reply.getPropertyName (i);
            userData.setProperty (key, reply.getProperty (key), nullptr);
        }

        // Appending the reply's own child would take it away from the reply while the loop is
        // walking it, hence the copy.
        for (const auto& child : reply)
            userData.appendChild (child.createCopy(), nullptr);
    }

    saveUserData();
}

// The tree reports changes at any depth, so a property set on a nested child also saves the
// account, unless a bulk change has raised the flag.
void MySharedData::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (! suppressUserDataSave && (tree == userData || tree.isAChildOf (userData)))
        saveUserData();
}

//==============================================================================
void MySharedData::addBuiltInPluginDescriptions()
{
    // The built-ins come from their table alone: a list an older version wrote may name
    // one that is gone, or that the chooser no longer offers.
    for (const auto& d : knownPlugins.getTypes())
        if (d.pluginFormatName == "custom")
            knownPlugins.removeType (d);

    for (const auto& effect : builtInEffects())
        if (effect.offered)
            knownPlugins.addType (describeBuiltInEffect (effect));
}

// Change messages are asynchronous and merged, so clearing and refilling in one go on the message
// thread leads to one save, of the finished list.
void MySharedData::resetPluginList()
{
    knownPlugins.clear();
    addBuiltInPluginDescriptions();
}

juce::Array<juce::PluginDescription> MySharedData::getEffectPluginList() const
{
    juce::Array<juce::PluginDescription> result;

    for (const auto& d : knownPlugins.getTypes())
        if (! d.isInstrument)
            result.add (d);

    return result;
}

juce::Array<juce::PluginDescription> MySharedData::getInstrumentPluginList() const
{
    juce::Array<juce::PluginDescription> result;

    for (const auto& d : knownPlugins.getTypes())
        if (d.isInstrument)
            result.add (d);

    return result;
}

void MySharedData::attachListeners()
{
    // Makes a second call harmless; otherwise the pending change would be announced again.
    if (listenersAttached)
        return;

    listenersAttached = true;
    knownPlugins.addChangeListener (this);
    // Does nothing if the constructor already made the manager; it matters when the shared state
    // was created on a worker thread.
    createCommandManager();

    // Changes made before listening started (the built-ins added at start) count too.
    if (pluginListChangedSinceSave())
        knownPlugins.sendChangeMessage();
}

bool MySharedData::pluginListChangedSinceSave() const
{
    const auto xml = knownPlugins.createXml();
    return xml != nullptr && xml->toString() != lastSavedPluginList;
}

juce::Result MySharedData::savePluginList()
{
    const auto xml = knownPlugins.createXml();

    if (xml == nullptr)
        return juce::Result::fail ("The plug-in list could not be turned into XML");

    const auto text = xml->toString();
    const auto result = SafeFiles::writeAtomically (pluginListFile(), text);

    // The baseline moves on success alone, so after a failed write the list still counts as
    // changed and the destructor tries again.
    if (result.wasOk())
        lastSavedPluginList = text;

    if (result.failed())
        juce::Logger::writeToLog ("Saving the plug-in list failed: " + result.getErrorMessage());

    return result;
}

//==============================================================================
juce::AudioDeviceManager& MySharedData::getAudioDeviceManager()
{
    // Made on first request, so a process that never asks for it has no device manager. Call it
    // from the message thread, where change listeners may be added.
    if (deviceManager == nullptr)
    {
        deviceManager = std::make_unique<juce::AudioDeviceManager>();
        deviceManager->addChangeListener (this);
    }

    return *deviceManager;
}

// Empty when no application object exists, as in a plug-in inside a host; device settings are then
// neither read nor stored.
juce::String MySharedData::getDeviceSettingsName() const
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationName();

    return {};
}

void MySharedData::initAudioDevice (int numInputs, int numOutputs)
{
    auto& dm = getAudioDeviceManager();
    auto* current = dm.getCurrentAudioDevice();

    // A negative count means "as now": the active channels of the open device, or 1 input and 2
    // outputs when there is none.
    if (numInputs < 0)
        numInputs = current != nullptr ? current->getActiveInputChannels().countNumberOfSetBits() : 1;

    if (numOutputs < 0)
        numOutputs = current != nullptr ? current->getActiveOutputChannels().countNumberOfSetBits() : 2;

    if (const auto name = getDeviceSettingsName(); name.isNotEmpty())
    {
        const auto stateText = copySettingsTree (name).getProperty (Ids::audioDevice, juce::String()).toString();

        if (auto state = CheckedXml::parse (stateText))
            dm.initialise (numInputs, numOutputs, state.get(), true);
    }

    // Reached with no device when nothing usable was stored or the stored state opened none; the
    // framework then picks its default.
    if (dm.getCurrentAudioDevice() == nullptr)
        dm.initialise (numInputs, numOutputs, nullptr, true);

    // Copied here as well as in onDeviceManagerChanged(), because that runs from a later message
    // and callers may need the rate on return.
    const auto setup = dm.getAudioDeviceSetup();

    // Without any device the shared rate and block size keep their defaults.
    if (setup.sampleRate > 0)
    {
        deviceSetup.sampleRate = setup.sampleRate;
        deviceSetup.bufferSize = setup.bufferSize;
    }
}

void MySharedData::onDeviceManagerChanged()
{
    const auto setup = deviceManager->getAudioDeviceSetup();

    // A rate of 0 means no open device: the last good rate and the stored settings stay as they
    // are.
    if (setup.sampleRate == 0)
        return;

    deviceSetup.sampleRate = setup.sampleRate;
    deviceSetup.bufferSize = setup.bufferSize;
    midiInputs = juce::MidiInput::getAvailableDevices();
    midiOutputs = juce::MidiOutput::getAvailableDevices();

    // Rebuilt together with the device lists, so record i belongs to device i.
    midiInputActivity.clear();
    midiOutputActivity.clear();

    for (int i = 0; i < midiInputs.size(); ++i)
        midiInputActivity.add (new ActivityRecord());

    for (int i = 0; i < midiOutputs.size(); ++i)
        midiOutputActivity.add (new ActivityRecord());

    // The framework returns no state while it runs on defaults nobody chose, so a default device
    // is not pinned in the settings.
    if (auto state = deviceManager->createStateXml())
    {
        const auto name = getDeviceSettingsName();

        if (name.isEmpty())
            return;

        const auto stateText = state->toString();
        updateSettingsTree (name, [&stateText] (juce::ValueTree& tree) { tree.setProperty (Ids::audioDevice, stateText, nullptr); });

        if (const auto result = saveSettingsTree (name); result.failed())
            juce::Logger::writeToLog ("Saving the audio device settings failed: " + result.getErrorMessage());
    }
}

void MySharedData::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &knownPlugins)
        savePluginList();
    else if (deviceManager != nullptr && source == deviceManager.get())
        onDeviceManagerChanged();
}

//==============================================================================
int MySharedData::samplesPerMeasure() const
{
    // For 4/4 at 120 bpm and 44100 Hz the result is 60 * 4 * 44100 / 120 = 88200. Without a rate,
    // a position or a time signature it is a flat 44100.
    const double sampleRate = deviceSetup.sampleRate;

    if (sampleRate == 0)
        return 44100;

    const auto position = playHead.getPosition();
    auto bpm = position.hasValue() ? position->getBpm().orFallback (120.0) : 120.0;

    // A host may report a stopped clock as 0 bpm, or garbage; neither may divide.
    if (! std::isfinite (bpm) || bpm <= 0.0)
        bpm = 120.0;

    if (position.hasValue())
    {
        if (const auto sig = position->getTimeSignature())
        {
            // Limited to 2..20, so a numerator of 0 cannot give an empty measure.
            const auto n = juce::jlimit (2, 20, sig->numerator);
            // Divide last: 60 / 90 first would make 7/8 at 90 bpm one sample short.
            const double samples = 60.0 * (double) n * sampleRate / bpm;
            // Clamped while still a double, because converting a value beyond int is undefined:
            // 4/4 at 0.001 bpm and 44100 Hz would be about 10.6 billion samples.
            return (int) juce::jlimit (1.0, (double) std::numeric_limits<int>::max(), samples);
        }
    }

    return 44100;
}

//==============================================================================
void MySharedData::registerPlugin (InternalPlugin* processor)
{
    if (isRunningInAuval())
        return;

    const juce::ScopedLock sl (liveProcessorsLock);
    // Registering twice counts once. The list holds plain pointers and owns nothing, so a
    // processor has to unregister before it is destroyed.
    liveProcessors.addIfNotAlreadyThere (processor);
}

void MySharedData::unregisterPlugin (InternalPlugin* processor)
{
    const juce::ScopedLock sl (liveProcessorsLock);
    liveProcessors.removeAllInstancesOf (processor); // shrinks its storage when less than half used
}

bool MySharedData::isRegistered (InternalPlugin* processor) const
{
    const juce::ScopedLock sl (liveProcessorsLock);
    // Compares addresses without touching the object, so it can be asked about a processor that
    // may already be gone. The answer holds for the moment of the call.
    return liveProcessors.contains (processor);
}

int MySharedData::getNumRegisteredPlugins() const
{
    const juce::ScopedLock sl (liveProcessorsLock);
    return liveProcessors.size();
}

//==============================================================================
void MySharedData::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.add (managePluginsCommand, downloadPluginsCommand);
}

void MySharedData::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (commandID == managePluginsCommand)
        result.setInfo ("Manage Plugins", "Manage the plugin list", "General", 0);
    else if (commandID == downloadPluginsCommand)
        result.setInfo ("Download Plugins", {}, "General", 0);
}

// Returning true tells the command manager that the command was dealt with, even if no handler is
// set or the page address is malformed; false lets it try the next target.
bool MySharedData::perform (const InvocationInfo& info)
{
    if (info.commandID == managePluginsCommand)
    {
        if (onManagePlugins)
            onManagePlugins();

        return true;
    }

    if (info.commandID == downloadPluginsCommand)
    {
        const juce::URL page (ProductConfig::get (ProductConfig::Keys::productPageUrl));

        if (page.isWellFormed())
            page.launchInDefaultBrowser();

        return true;
    }

    return false;
}
