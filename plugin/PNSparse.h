#pragma once

// A symmetric positive definite matrix whose pattern stays while its values
// change, factorised again and again: the system of node pressures that
// Newton's method solves at every step. The pattern is ordered once to keep
// the factor sparse (approximate minimum degree) and analysed once; each
// factorisation then only refills the values (Eigen's simplicial sparse
// Cholesky factorisation).

#include <memory>
#include <span>
#include <utility>
#include <vector>

class TSparseCholesky
{
public:
    TSparseCholesky();
    ~TSparseCholesky();
    TSparseCholesky(const TSparseCholesky&) = delete;
    TSparseCholesky& operator=(const TSparseCholesky&) = delete;

    // Sets the pattern of an n by n matrix: its diagonal and the entries (i, j),
    // i != j, of the pairs given in either order, repeated pairs sharing one
    // entry. Returns, for each pair, the slot of values() that holds its entry.
    std::vector<int> setPattern(int n, std::span<const std::pair<int, int>> pairs);
    // The slot of values() that holds the diagonal entry of row i.
    int diagonalSlot(int i) const { return m_diagonalSlots[std::size_t(i)]; }
    // The values of the lower triangle, by slot; the caller fills them before factorising.
    std::span<double> values();

    // Factorises the matrix as the values now stand; false when it is not
    // positive definite (a singular or indefinite system).
    bool factorize();
    // Solves the system with the last factorisation; rhs becomes the solution.
    void solve(std::span<double> rhs) const;

private:
    struct Data;
    std::unique_ptr<Data> m_data;
    std::vector<int> m_diagonalSlots;
};
