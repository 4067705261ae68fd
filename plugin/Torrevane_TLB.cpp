#include "plugin/Torrevane_TLB.h"

#include "plugin/PNTexts.h"

ComPtr<ITypeLib> BuildTorrevaneTypeLib()
{
    TypeLibBuilder lib(QString::fromUtf16(TorrevaneTypeLibName), LIBID_Torrevane(), 1, 0,
        QString::fromUtf16(TorrevaneTypeLibHelpString));
    lib.addInterface(
        persistentText(u"IPipeNetPart"), IPipeNetPart::iid(), persistentText(u"Элемент трубопроводной сети"));
    lib.addInterface(persistentText(u"IPipeNetNode"), IPipeNetNode::iid(), persistentText(u"Узел трубопроводной сети"),
        persistentText(u"IPipeNetPart"));
    lib.addInterface(persistentText(u"IPipeNetRib"), IPipeNetRib::iid(), persistentText(u"Ребро трубопроводной сети"),
        persistentText(u"IPipeNetPart"));
    lib.addInterface(persistentText(u"IPipeNet"), IPipeNet::iid(), persistentText(u"Трубопроводная сеть"));
    lib.addCoClass(persistentText(u"PipeNetPart"), CLSID_PipeNetPart(), persistentText(u"Элемент трубопроводной сети"),
        {persistentText(u"IPipeNetPart")}, {}, false);
    lib.addCoClass(persistentText(u"PipeNetNode"), CLSID_PipeNetNode(), persistentText(u"Узел трубопроводной сети"),
        {persistentText(u"IPipeNetNode")}, {}, false);
    lib.addCoClass(persistentText(u"PipeNetRib"), CLSID_PipeNetRib(), persistentText(u"Ребро трубопроводной сети"),
        {persistentText(u"IPipeNetRib")}, {}, false);
    lib.addCoClass(persistentText(u"PipeNet"), CLSID_PipeNet(), persistentText(u"Трубопроводная сеть"),
        {persistentText(u"IPipeNet")});
    return lib.build();
}
