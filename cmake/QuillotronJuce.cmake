# Builds the JUCE modules once, into one static library that the application, the
# tests and the benchmarks all link. A change to our own code never recompiles JUCE.

find_package (JUCE CONFIG REQUIRED)

set (QUILLOTRON_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors juce_audio_utils)

add_library (quillotron_juce STATIC
    ${PROJECT_SOURCE_DIR}/hosting/JuceAssertionHandler.cpp
    ${PROJECT_SOURCE_DIR}/hosting/VstHostCallbackHook.cpp)

foreach (module IN LISTS QUILLOTRON_JUCE_MODULES)
    target_link_libraries (quillotron_juce PRIVATE juce::${module})
    target_compile_definitions (quillotron_juce PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach ()

# Our own VST 2 interface header must be found before any system copy.
target_include_directories (quillotron_juce BEFORE PUBLIC ${PROJECT_SOURCE_DIR}/hosting)
target_include_directories (quillotron_juce SYSTEM PUBLIC ${JUCE_MODULES_DIR})

target_compile_definitions (quillotron_juce PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_APP_CONFIG_HEADER="QuillotronJuceConfig.h"
    JUCE_STANDALONE_APPLICATION=1
    JUCE_PLUGINHOST_VST=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_ALSA=1
    JUCE_JACK=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_XRANDR=1
    JUCE_USE_XINERAMA=1
    JUCE_USE_XCURSOR=1
    LINUX=1
    $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>)

# Debian builds JUCE against the system image libraries instead of its bundled copies.
find_package (PNG REQUIRED)
find_package (JPEG REQUIRED)
target_link_libraries (quillotron_juce PUBLIC juce::juce_recommended_config_flags PNG::PNG JPEG::JPEG)

set_target_properties (quillotron_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
