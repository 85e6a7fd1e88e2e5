// ApplyTexts on a component tree of our own: the keys, the depth and path
// rules, the exact-kind tests and the combo box rule.
#include <gtest/gtest.h>

#include "fake_component.h"
#include "lang/ulngstrings.h"
#include "lang/utlanguagechanger.h"
#include "support/qt_print.h"

namespace {

using P = QSet<QString>;
// These sets say which properties a fake component has. A key for a property outside its
// component's set must leave no trace in texts, so the choice of set is part of each test.
const P kCaptionHint{PropertyName::Caption, PropertyName::Hint};
const P kEditProps{PropertyName::Text, PropertyName::Hint};
const P kAllText{PropertyName::Caption, PropertyName::Text, PropertyName::Hint,
                 PropertyName::Filter};

// Loading a language also fills the message catalogue, which is shared by the whole program, so
// every test puts it back afterwards.
class ApplyTextsTest : public ::testing::Test {
 protected:
  // The root's name is FRoot and its kind TFRoot. Its own caption key comes from the kind without
  // the leading T, which gives CFRoot.
  ApplyTextsTest() : root_("FRoot", "TFRoot", kCaptionHint) {}
  void TearDown() override { ResetMessageCatalogue(); }

  // Loads a FRoot section made of the given lines and walks the tree.
  void Apply(const QString& lines) {
    // Each call loads a complete new text, so keys of an earlier Apply are gone, whereas texts
    // already set on the components stay until something overwrites them.
    changer_.LoadLanguageBytes((QStringLiteral("[FRoot]\r\n") + lines).toUtf8());
    changer_.ApplyTexts(root_, QStringLiteral("FRoot"), QString(), 0);
  }

  TLanguageChanger changer_;
  FakeComponent root_;
};

TEST_F(ApplyTextsTest, LetterKeysAtDepthZero) {
  FakeComponent& all = root_.Add("Box", "TOpenDialog", kAllText);
  // A key is a letter for the property followed by the component's name: C for the caption, T for
  // the text, H for the hint and F for the filter.
  Apply("CBox=cap\r\nTBox=txt\r\nHBox=hint\r\nFBox=*.BIN");
  EXPECT_EQ(all.texts[PropertyName::Caption], "cap");
  EXPECT_EQ(all.texts[PropertyName::Text], "txt");
  EXPECT_EQ(all.texts[PropertyName::Hint], "hint");
  EXPECT_EQ(all.texts[PropertyName::Filter], "*.BIN");
  EXPECT_EQ(all.ownText, "<own>") << "an owned component's own text is not its caption key";
}

TEST_F(ApplyTextsTest, PropertyTheComponentLacksIsSkipped) {
  FakeComponent& label = root_.Add("Label1", "TLabel", kCaptionHint);
  Apply("TLabel1=text\r\nFLabel1=filter\r\nCLabel1=caption");
  EXPECT_EQ(label.texts, (QMap<QString, QString>{{PropertyName::Caption, "caption"}}));
}

TEST_F(ApplyTextsTest, EmptyValueEmptiesAndMissingKeyKeeps) {
  FakeComponent& a = root_.Add("A", "TLabel", kCaptionHint);
  FakeComponent& b = root_.Add("B", "TLabel", kCaptionHint);
  a.texts[PropertyName::Caption] = "designed";
  b.texts[PropertyName::Caption] = "designed";
  // The two blanks after HA= are trimmed by the reader, so the hint is found and set to an empty
  // text. B has no key at all and must keep what it was designed with.
  Apply("CA=\r\nHA=  ");
  EXPECT_EQ(a.texts[PropertyName::Caption], "");
  EXPECT_EQ(a.texts[PropertyName::Hint], "");
  EXPECT_EQ(b.texts[PropertyName::Caption], "designed");
  EXPECT_FALSE(b.texts.contains(PropertyName::Hint));
}

TEST_F(ApplyTextsTest, RootCaptionKeyUsesKindName) {
  // Neither CRoot nor CTFRoot may match further down: exactly one leading T is dropped from the
  // kind name.
  Apply("CFRoot=Window caption");
  EXPECT_EQ(root_.ownText, "Window caption");
  root_.ownText = "kept";
  Apply("CRoot=not mine\r\nCTFRoot=not mine");
  EXPECT_EQ(root_.ownText, "kept");
  // With no text of its own, the root must be left alone even though its key is in the section.
  root_.hasOwnText = false;
  Apply("CFRoot=no text to set");
  EXPECT_EQ(root_.ownText, "kept");
}

TEST_F(ApplyTextsTest, LabelledEditKeysAndExactKinds) {
  FakeComponent& labelled = root_.Add("EPort", "TLabeledEdit", kEditProps);
  FakeComponent& edit = root_.Add("EIP1", "TEdit", kEditProps);
  FakeComponent& derived = root_.Add("EMask", "TMaskEdit", kEditProps);
  FakeComponent& derivedLabelled = root_.Add("ELab", "TMyLabeledEdit", kEditProps);
  // A and B keys set the caption and hint of a labelled edit's label, D keys the cue text of a
  // plain edit. Each goes by the exact kind name, so the T-prefixed kinds that merely resemble
  // them, such as TMaskEdit, get nothing.
  Apply(
      "AEPort=Port:\r\nBEPort=port hint\r\nDEPort=cue?\r\n"
      "DEIP1=0..255\r\nAEIP1=no label\r\n"
      "DEMask=derived\r\nAELab=derived\r\nBELab=derived");
  EXPECT_EQ(labelled.editLabelCaption, "Port:");
  EXPECT_EQ(labelled.editLabelHint, "port hint");
  EXPECT_EQ(labelled.textHint, "<cue>") << "a labelled edit is not of kind TEdit";
  EXPECT_EQ(edit.textHint, "0..255");
  EXPECT_EQ(edit.editLabelCaption, "<label>");
  EXPECT_EQ(derived.textHint, "<cue>");
  EXPECT_EQ(derivedLabelled.editLabelCaption, "<label>");
  EXPECT_EQ(derivedLabelled.editLabelHint, "<label hint>");
}

TEST_F(ApplyTextsTest, ListViewColumnsAndStatusBarPanels) {
  const P columns{PropertyName::Columns};
  FakeComponent& lv = root_.Add("LV", "TListView", columns);
  // Eleven columns are needed so that index 10 exists. The key is the name with the index appended
  // and nothing between, so LV with 10 and LV1 with 0 both give ILV10, and one line sets two
  // columns.
  lv.columns = QStringList(11, "c");
  FakeComponent& lv1 = root_.Add("LV1", "TListView", columns);
  lv1.columns = QStringList{"c"};
  FakeComponent& sb = root_.Add("SB", "TStatusBar", P{PropertyName::Panels});
  sb.panels = QStringList{"p", "p"};
  FakeComponent& rg = root_.Add("RG", "TRadioGroup", P{PropertyName::Columns, PropertyName::Items});
  rg.items = QStringList{"i", "i"};
  FakeComponent& derived = root_.Add("DLV", "TMyListView", columns);
  derived.columns = QStringList{"c"};
  // Indexes past the end are ignored, and ILV01 matches no column because indexes are written
  // without leading zeros, so column 1 of LV keeps its "c".
  Apply(
      "ILV0=first\r\nILV10=shared\r\nILV11=beyond\r\nISB1=panel\r\nISB2=beyond\r\n"
      "IRG0=nothing\r\nIDLV0=nothing\r\nILV01=leading zero");
  EXPECT_EQ(lv.columns,
            (QStringList{"first", "c", "c", "c", "c", "c", "c", "c", "c", "c", "shared"}));
  EXPECT_EQ(lv1.columns, QStringList{"shared"}) << "LV1 column 0 reads ILV10";
  EXPECT_EQ(sb.panels, (QStringList{"p", "panel"}));
  EXPECT_EQ(rg.items, (QStringList{"i", "i"}));
  EXPECT_EQ(derived.columns, QStringList{"c"});
}

TEST_F(ApplyTextsTest, ItemListsOfTheThreeKinds) {
  const P items{PropertyName::Items};
  FakeComponent& rg = root_.Add("RG", "TRadioGroup", items);
  FakeComponent& lb = root_.Add("LB", "TListBox", items);
  FakeComponent& other = root_.Add("CL", "TCheckListBox", items);
  for (FakeComponent* c : {&rg, &lb, &other}) c->items = QStringList{"x", "y"};
  // S keys carry the item index after the name. TCheckListBox has the Items property too but is
  // not one of the accepted kinds, so SCL0 changes nothing.
  Apply("SRG1=one\r\nSRG2=beyond\r\nSLB0=zero\r\nSCL0=derived");
  EXPECT_EQ(rg.items, (QStringList{"x", "one"}));
  EXPECT_EQ(lb.items, (QStringList{"zero", "y"}));
  EXPECT_EQ(other.items, (QStringList{"x", "y"}));
}

TEST_F(ApplyTextsTest, ComboBoxKeepsSelectionWithoutRunningItsHandler) {
  FakeComponent& cb = root_.Add("cbCom", "TComboBox",
                                P{PropertyName::Text, PropertyName::Hint, PropertyName::Items});
  cb.items = QStringList{"COM1", "COM2", "COM3", "COM4"};
  cb.selected = 2;
  // The line for item 2 rewrites the selected item itself, the case in which the selection could
  // get lost. The box has items 0 to 3, so index 4 lies beyond the end.
  Apply("ScbCom0=A\r\nScbCom2=C\r\nScbCom4=beyond");
  EXPECT_EQ(cb.items, (QStringList{"A", "COM2", "C", "COM4"}));
  EXPECT_EQ(cb.selected, 2);
  EXPECT_EQ(cb.changeHandlerRuns, 0);
  EXPECT_TRUE(cb.handlerAttached);
  // The order matters: the handler has to be off before the items change and back on only
  // afterwards, or the rewriting could run it.
  EXPECT_EQ(cb.calls, (QStringList{"detach", "reattach"}));

  cb.calls.clear();
  Apply("CSomethingElse=x");
  EXPECT_EQ(cb.calls, (QStringList{"detach", "reattach"})) << "done even when no key is found";
  EXPECT_EQ(cb.selected, 2);
}

// FRoot owns EPort (which owns its label SubLabel) and a panel owning a panel
// owning a label: keys below depth 0 carry the depth and the path.
class NestedApplyTextsTest : public ApplyTextsTest {
 protected:
  // The references are initialised in the order the members are declared, so an owner has to be
  // declared before what it owns. They are also kept while more components are added, so Add has
  // to return references that stay valid.
  NestedApplyTextsTest()
      : ePort_(root_.Add("EPort", "TLabeledEdit", kEditProps)),
        subLabel_(ePort_.Add("SubLabel", "TBoundLabel", kCaptionHint)),
        p1_(root_.Add("P1", "TPanel", kCaptionHint)),
        inner_(p1_.Add("Inner", "TPanel", kCaptionHint)),
        deep_(inner_.Add("Deep", "TLabel", kCaptionHint)) {
    // Ties the label to its edit, so that the key AEPort at depth 0 and the nested key of SubLabel
    // reach the same component.
    ePort_.boundLabel = &subLabel_;
  }

  FakeComponent& ePort_;
  FakeComponent& subLabel_;
  FakeComponent& p1_;
  FakeComponent& inner_;
  FakeComponent& deep_;
};

TEST_F(NestedApplyTextsTest, KeysCarryDepthAndPath) {
  struct Case {
    const char* line;
    FakeComponent* target;
    bool applies;
  };
  // A nested key is X and the depth, the path from below the root down to the component, then the
  // usual letter and name, joined by dots. Deep is owned by Inner, which is owned by P1, so its
  // depth is 2 and its caption key X2.P1.Inner.Deep.CDeep. A wrong depth, a shortened path or a
  // missing dot must match nothing.
  const Case cases[] = {
      {"X1.EPort.SubLabel.CSubLabel=v", &subLabel_, true},
      {"X1.EPort.SubLabel.HSubLabel=v", &subLabel_, true},
      {"x1.eport.sublabel.csublabel=v", &subLabel_, true},
      {"CSubLabel=v", &subLabel_, false},
      {"X1EPort.SubLabel.CSubLabel=v", &subLabel_, false},
      {"X0.EPort.SubLabel.CSubLabel=v", &subLabel_, false},
      {"X2.P1.Inner.Deep.CDeep=v", &deep_, true},
      {"X1.P1.Inner.Deep.CDeep=v", &deep_, false},
      {"X2.Inner.Deep.CDeep=v", &deep_, false},
      {"CDeep=v", &deep_, false},
      {"X1.P1.Inner.CInner=v", &inner_, true},
      {"CInner=v", &inner_, false},
      {"CP1=v", &p1_, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Loading a new line does not undo texts set by the row before, so all four are emptied first;
    // the size check below then counts this row's work alone.
    for (FakeComponent* f : {&subLabel_, &deep_, &inner_, &p1_}) f->texts.clear();
    Apply(QString::fromUtf8(c.line));
    const QMap<QString, QString>& texts = c.target->texts;
    EXPECT_EQ(texts.size(), c.applies ? 1 : 0);
    for (FakeComponent* f : {&subLabel_, &deep_, &inner_, &p1_})
      if (f != c.target) {
        EXPECT_TRUE(f->texts.isEmpty()) << f->Name().toStdString();
      }
  }
}

TEST_F(NestedApplyTextsTest, OwnTextKeyAppliesAtEveryDepthWithoutPath) {
  // Both panels own something and share a kind, so the single key CPanel sets P1 at depth 0 and
  // Inner at depth 1.
  Apply("CLabeledEdit=2101\r\nCPanel=panel text");
  EXPECT_EQ(ePort_.ownText, "2101");
  EXPECT_EQ(p1_.ownText, "panel text");
  EXPECT_EQ(inner_.ownText, "panel text");
  EXPECT_EQ(deep_.ownText, "<own>") << "owns nothing: never the root of a walk";
  EXPECT_EQ(root_.ownText, "<own>");
}

TEST_F(NestedApplyTextsTest, DepthZeroKeysOverrideNestedOnes) {
  // Both lines set the caption of SubLabel, one through its nested key and one through EPort's
  // label key, and the latter has to win whichever stands first in the file.
  Apply("X1.EPort.SubLabel.CSubLabel=inner\r\nAEPort=outer");
  EXPECT_EQ(subLabel_.texts[PropertyName::Caption], "outer");
  Apply("AEPort=outer\r\nX1.EPort.SubLabel.CSubLabel=inner");
  EXPECT_EQ(subLabel_.texts[PropertyName::Caption], "outer") << "file order plays no part";
  // This text no longer has AEPort, so the nested key shows again, which proves that it does apply
  // when nothing overrides it.
  Apply("X1.EPort.SubLabel.CSubLabel=inner");
  EXPECT_EQ(subLabel_.texts[PropertyName::Caption], "inner");
}

TEST_F(NestedApplyTextsTest, OtherSectionsAreNotRead) {
  changer_.LoadLanguageBytes("[Other]\r\nCP1=other\r\n[FRoot]\r\nHP1=mine");
  changer_.ApplyTexts(root_, QStringLiteral("FRoot"), QString(), 0);
  EXPECT_EQ(p1_.texts, (QMap<QString, QString>{{PropertyName::Hint, "mine"}}));
  // The same document is walked again under another section name, in a different letter case than
  // its header.
  changer_.ApplyTexts(root_, QStringLiteral("other"), QString(), 0);
  EXPECT_EQ(p1_.texts[PropertyName::Caption], "other");
}

TEST(LangDataTest, HoldsItsFourValues) {
  // Only the marker's address is compared: the copy must point to the same object.
  QObject marker;
  TLangData a(QStringLiteral("PL"), QStringLiteral("Polski"), 18, &marker);
  TLangData b = a;
  b.Code = QStringLiteral("EN");
  EXPECT_EQ(a.Code, "PL");
  EXPECT_EQ(b.Name, "Polski");
  EXPECT_EQ(b.Number, 18);
  EXPECT_EQ(b.Object, &marker);
}

}  // namespace
