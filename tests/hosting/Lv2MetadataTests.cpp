// The built LV2 bundle's data as a host reads it through lilv: the plug-in's class, and for each
// parameter its value type, range, default, unit and the names of its values. Hosts build their
// controls from these (a switch for atom:Bool, steps for atom:Int, the unit beside the number).

#include "HostingScenarios.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace
{
constexpr const char* atomNs = "http://lv2plug.in/ns/ext/atom#";
constexpr const char* lv2Ns = "http://lv2plug.in/ns/lv2core#";
constexpr const char* unitsNs = "http://lv2plug.in/ns/extensions/units#";
constexpr const char* rdfsNs = "http://www.w3.org/2000/01/rdf-schema#";
constexpr const char* rdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* patchNs = "http://lv2plug.in/ns/ext/patch#";

struct NodeFree
{
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};

struct NodesFree
{
    void operator() (LilvNodes* nodes) const { lilv_nodes_free (nodes); }
};

using Node = std::unique_ptr<LilvNode, NodeFree>;
using Nodes = std::unique_ptr<LilvNodes, NodesFree>;

class Lv2Metadata : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // As a host finds it: the built bundle beside the system's LV2 data (the vocabularies
        // with their plug-in classes and units).
        setenv ("LV2_PATH", K4L_LV2_SEARCH_PATH, 1);
        world = lilv_world_new();
        lilv_world_load_all (world);
        const Node uri { lilv_new_uri (world, k4lhost::lv2Uri) };
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri.get());
    }

    static void TearDownTestSuite()
    {
        lilv_world_free (world);
        world = nullptr;
        plugin = nullptr;
    }

    static Node uri (const std::string& text) { return Node { lilv_new_uri (world, text.c_str()) }; }

    static Node property (const std::string& id) { return uri (std::string (k4lhost::lv2Uri) + ":" + id); }

    /** The one value of subject's predicate (null if there is none). */
    static Node get (const LilvNode* subject, const std::string& predicate)
    {
        return Node { lilv_world_get (world, subject, uri (predicate).get(), nullptr) };
    }

    static Nodes all (const LilvNode* subject, const std::string& predicate)
    {
        return Nodes { lilv_world_find_nodes (world, subject, uri (predicate).get(), nullptr) };
    }

    static std::string text (const LilvNode* node) { return node != nullptr ? lilv_node_as_string (node) : "(none)"; }

    static inline LilvWorld* world = nullptr;
    static inline const LilvPlugin* plugin = nullptr;
};
} // namespace

TEST_F (Lv2Metadata, ThePluginIsACompressor)
{
    ASSERT_NE (plugin, nullptr) << "no plug-in " << k4lhost::lv2Uri << " in " << K4L_LV2_SEARCH_PATH;

    const auto* pluginClass = lilv_plugin_get_class (plugin);
    ASSERT_NE (pluginClass, nullptr);
    EXPECT_EQ (text (lilv_plugin_class_get_uri (pluginClass)), std::string (lv2Ns) + "CompressorPlugin");
    EXPECT_EQ (text (lilv_plugin_class_get_parent_uri (pluginClass)), std::string (lv2Ns) + "DynamicsPlugin");
}

TEST_F (Lv2Metadata, ParametersDeclareTheirValueTypeRangeUnitAndValueNames)
{
    ASSERT_NE (plugin, nullptr);

    const Nodes writable { lilv_plugin_get_value (plugin, uri (std::string (patchNs) + "writable").get()) };
    const Nodes readable { lilv_plugin_get_value (plugin, uri (std::string (patchNs) + "readable").get()) };
    EXPECT_EQ (lilv_nodes_size (writable.get()), k4lhost::parameters.size());
    EXPECT_EQ (lilv_nodes_size (readable.get()), k4lhost::parameters.size());

    for (const auto& info : k4lhost::parameters)
    {
        SCOPED_TRACE (info.id);
        const auto subject = property (info.id);
        EXPECT_TRUE (lilv_nodes_contains (writable.get(), subject.get()));
        EXPECT_TRUE (lilv_nodes_contains (readable.get(), subject.get()));

        EXPECT_EQ (text (get (subject.get(), std::string (rdfsNs) + "label").get()), info.name);

        const auto* type = info.kind == k4lhost::Kind::onOff    ? "Bool"
                           : info.kind == k4lhost::Kind::choice ? "Int"
                                                                : "Float";
        const auto ranges = all (subject.get(), std::string (rdfsNs) + "range");
        ASSERT_EQ (lilv_nodes_size (ranges.get()), 1u);
        EXPECT_EQ (text (lilv_nodes_get_first (ranges.get())), std::string (atomNs) + type);

        for (const auto& [predicate, expected] : { std::pair { "minimum", info.minimum },
                                                   std::pair { "maximum", info.maximum },
                                                   std::pair { "default", info.defaultValue } })
        {
            const auto value = get (subject.get(), std::string (lv2Ns) + predicate);
            ASSERT_NE (value, nullptr) << predicate;
            EXPECT_EQ (lilv_node_as_float (value.get()), expected) << predicate;

            // Whole numbers for the values of a switch or a choice (an atom:Int or atom:Bool range).
            if (info.kind != k4lhost::Kind::continuous)
            {
                EXPECT_TRUE (lilv_node_is_int (value.get())) << predicate << " " << text (value.get());
            }
        }

        const auto units = all (subject.get(), std::string (unitsNs) + "unit");

        if (std::string (info.lv2Unit).empty())
        {
            EXPECT_EQ (lilv_nodes_size (units.get()), 0u);
        }
        else
        {
            ASSERT_EQ (lilv_nodes_size (units.get()), 1u);
            const auto* unit = lilv_nodes_get_first (units.get());
            EXPECT_EQ (text (unit), std::string (unitsNs) + info.lv2Unit);
            // The unit is one the LV2 units vocabulary defines: hosts find its symbol there.
            EXPECT_NE (get (unit, std::string (unitsNs) + "symbol"), nullptr) << text (unit);
        }

        // Switches and choices name each of their values; continuous parameters have none.
        std::map<float, std::string> names;
        const auto points = all (subject.get(), std::string (lv2Ns) + "scalePoint");

        LILV_FOREACH (nodes, i, points.get())
        {
            const auto* point = lilv_nodes_get (points.get(), i);
            const auto value = get (point, std::string (rdfNs) + "value");
            const auto label = get (point, std::string (rdfsNs) + "label");
            ASSERT_NE (value, nullptr);
            ASSERT_NE (label, nullptr);
            names[lilv_node_as_float (value.get())] = text (label.get());
        }

        const auto expectedNames = k4lhost::valueNames (info.id);
        ASSERT_EQ (names.size(), expectedNames.size());

        for (size_t i = 0; i < expectedNames.size(); ++i)
            EXPECT_EQ (names[(float) i], expectedNames[i]) << i;

        // A choice says that only its named values are allowed.
        const auto enumeration = uri (std::string (lv2Ns) + "enumeration");
        const auto properties = all (subject.get(), std::string (lv2Ns) + "portProperty");
        EXPECT_EQ (lilv_nodes_contains (properties.get(), enumeration.get()), info.kind != k4lhost::Kind::continuous);
    }
}
