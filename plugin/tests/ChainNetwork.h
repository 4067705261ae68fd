#pragma once

// A calculated network of one long path: a chain of nodes from the source
// outward, each with the results a calculation leaves, with heights that
// rise and fall along it and heads that drift apart. What the results
// window's graph and export meet at a million nodes, made in a moment.

#include "plugin/PipeNets.h"

#include <QString>

#include <cmath>

inline ComPtr<TPipeNet> makeChainNetwork(int nodes)
{
    ComPtr<TPipeNet> net = makeComObject<TPipeNet>();
    for (int i = 0; i < nodes; ++i) {
        TPipeNetNode* node = net->NewNode();
        node->SetName(i == 0 ? QStringLiteral("Котельная") : QStringLiteral("Узел %1").arg(i));
        const double x = i * 0.37;
        node->Height() = 120 + 15 * std::sin(x) + 5 * std::sin(i * 0.0013);
        node->SupplyHead() = 190 - 60.0 * i / nodes + std::cos(x);
        node->ReturnHead() = 150 + 20.0 * i / nodes;
        // The last node has the least head to spare: the path runs through them all.
        node->AvailableHead() = 1e6 - i;
        if (i > 0) {
            node->MutableConsumer().RequiredHead = 10 + i % 7;
            node->MutableConsumer().HeatingFlow = 0.05 + (i % 13) * 0.0123;
        }
    }
    for (int i = 1; i < nodes; ++i) {
        TPipeNetRib* rib = net->NewRib(net->Node(i - 1), net->Node(i), false);
        rib->SetName(QStringLiteral("Уч %1").arg(i));
        rib->SetLength(20 + (i % 17) * 3.5);
        rib->SetD(0.05 + (i % 6) * 0.025);
        rib->D2() = rib->GetD();
        rib->K() = 0.0005;
        rib->R() = 1 + (i % 4) * 0.5;
        rib->SupplyFlow() = 0.5 + 1000.0 / (i + 3);
        rib->ReturnFlow() = 0.45 + 990.0 / (i + 3);
    }
    return net;
}
