/*
 * Keeps a sparse matrix's lower triangle beside its Cholesky factor, so that the ordering is
 * worked out once and later steps only rewrite numbers. setPattern must come first: it fixes where
 * the entries lie and tells the caller their slots. The caller then writes through values(), calls
 * factorize, and calls solve once that has returned true.
 */
#include "plugin/PNSparse.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>

#include <algorithm>

struct TSparseCholesky::Data
{
    using Matrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
    Matrix matrix;
    Eigen::SimplicialLLT<Matrix, Eigen::Lower, Eigen::AMDOrdering<int>> factor;
};

TSparseCholesky::TSparseCholesky()
    : m_data(std::make_unique<Data>())
{
}

TSparseCholesky::~TSparseCholesky() = default;

std::vector<int> TSparseCholesky::setPattern(int n, std::span<const std::pair<int, int>> pairs)
{
    // The zeros are placeholders that setFromTriplets keeps, and it merges repeated positions.
    // With n = 3 and the pairs (0,1), (1,0), (1,2), five entries remain and the returned slots are
    // 1, 1, 3.
    std::vector<Eigen::Triplet<double, int>> entries;
    entries.reserve(std::size_t(n) + pairs.size());
    for (int i = 0; i < n; ++i) {
        entries.emplace_back(i, i, 0.0);
    }
    for (const auto& [i, j] : pairs) {
        entries.emplace_back(std::max(i, j), std::min(i, j), 0.0);
    }
    Data::Matrix& matrix = m_data->matrix;
    matrix.resize(n, n);
    matrix.setFromTriplets(entries.begin(), entries.end());
    matrix.makeCompressed();

    // Rows are sorted within each column, so an entry is found by bisection.
    const int* outer = matrix.outerIndexPtr();
    const int* inner = matrix.innerIndexPtr();
    auto slotOf = [&](int row, int column) {
        const int* first = inner + outer[column];
        const int* last = inner + outer[column + 1];
        return int(std::lower_bound(first, last, row) - inner);
    };
    m_diagonalSlots.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        m_diagonalSlots[std::size_t(i)] = slotOf(i, i);
    }
    std::vector<int> slots;
    slots.reserve(pairs.size());
    for (const auto& [i, j] : pairs) {
        slots.push_back(slotOf(std::max(i, j), std::min(i, j)));
    }
    m_data->factor.analyzePattern(matrix);
    return slots;
}

std::span<double> TSparseCholesky::values()
{
    return {m_data->matrix.valuePtr(), std::size_t(m_data->matrix.nonZeros())};
}

bool TSparseCholesky::factorize()
{
    // Reuses the ordering that setPattern analysed, so only the numbers may have changed since
    // then.
    m_data->factor.factorize(m_data->matrix);
    return m_data->factor.info() == Eigen::Success;
}

void TSparseCholesky::solve(std::span<double> rhs) const
{
    Eigen::Map<Eigen::VectorXd> vector(rhs.data(), Eigen::Index(rhs.size()));
    // Into a vector of its own: the solution permutes the right-hand side, which must not alias it.
    const Eigen::VectorXd solution = m_data->factor.solve(vector);
    vector = solution;
}
