#include "plugin/Torrevane_TLB.h"

ComPtr<ITypeLib> BuildTorrevaneTypeLib()
{
    TypeLibBuilder lib(QString::fromUtf16(TorrevaneTypeLibName), LIBID_Torrevane(), 1, 0,
        QString::fromUtf16(TorrevaneTypeLibHelpString));
    lib.addInterface(
        QStringLiteral("IPipeNetPart"), IPipeNetPart::iid(), QStringLiteral("Элемент трубопроводной сети"));
    lib.addInterface(QStringLiteral("IPipeNetNode"), IPipeNetNode::iid(), QStringLiteral("Узел трубопроводной сети"),
        QStringLiteral("IPipeNetPart"));
    lib.addInterface(QStringLiteral("IPipeNetRib"), IPipeNetRib::iid(), QStringLiteral("Ребро трубопроводной сети"),
        QStringLiteral("IPipeNetPart"));
    lib.addInterface(QStringLiteral("IPipeNet"), IPipeNet::iid(), QStringLiteral("Трубопроводная сеть"));
    lib.addCoClass(QStringLiteral("PipeNetPart"), CLSID_PipeNetPart(), QStringLiteral("Элемент трубопроводной сети"),
        {QStringLiteral("IPipeNetPart")}, {}, false);
    lib.addCoClass(QStringLiteral("PipeNetNode"), CLSID_PipeNetNode(), QStringLiteral("Узел трубопроводной сети"),
        {QStringLiteral("IPipeNetNode")}, {}, false);
    lib.addCoClass(QStringLiteral("PipeNetRib"), CLSID_PipeNetRib(), QStringLiteral("Ребро трубопроводной сети"),
        {QStringLiteral("IPipeNetRib")}, {}, false);
    lib.addCoClass(QStringLiteral("PipeNet"), CLSID_PipeNet(), QStringLiteral("Трубопроводная сеть"),
        {QStringLiteral("IPipeNet")});
    return lib.build();
}
