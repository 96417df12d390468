# The Debian packages the runtime calls (scripts/setup.sh installs them).
find_package(Threads REQUIRED)

find_path(EXPAT_INCLUDE expat.h REQUIRED)
find_library(EXPAT_LIB expat REQUIRED)
find_path(GC_INCLUDE gc/gc.h REQUIRED)
find_library(GC_LIB gc REQUIRED)
find_library(LAPACK_LIB lapack REQUIRED)
find_library(BLAS_LIB blas REQUIRED)
find_path(CMINPACK_INCLUDE cminpack.h PATH_SUFFIXES cminpack-1 cminpack REQUIRED)
find_library(CMINPACK_LIB cminpack REQUIRED)
find_path(SUNDIALS_INCLUDE kinsol/kinsol.h REQUIRED)
find_library(SUNDIALS_KINSOL_LIB sundials_kinsol REQUIRED)
find_library(SUNDIALS_IDA_LIB sundials_ida REQUIRED)
find_library(SUNDIALS_NVECSERIAL_LIB sundials_nvecserial REQUIRED)
find_library(SUNDIALS_SUNMATDENSE_LIB sundials_sunmatrixdense REQUIRED)
find_library(SUNDIALS_SUNMATSPARSE_LIB sundials_sunmatrixsparse REQUIRED)
find_library(SUNDIALS_SUNLSDENSE_LIB sundials_sunlinsoldense REQUIRED)
find_library(SUNDIALS_SUNLSSPGMR_LIB sundials_sunlinsolspgmr REQUIRED)
find_library(SUNDIALS_SUNLSSPFGMR_LIB sundials_sunlinsolspfgmr REQUIRED)
find_library(SUNDIALS_SUNLSSPBCGS_LIB sundials_sunlinsolspbcgs REQUIRED)
find_library(SUNDIALS_SUNLSSPTFQMR_LIB sundials_sunlinsolsptfqmr REQUIRED)
find_path(IPOPT_INCLUDE IpStdCInterface.h PATH_SUFFIXES coin coin-or REQUIRED)
find_library(IPOPT_LIB ipopt REQUIRED)
find_path(F2C_INCLUDE f2c.h REQUIRED)
find_library(F2C_LIB f2c REQUIRED)

set(CRV_DEPENDENCY_INCLUDES ${EXPAT_INCLUDE} ${GC_INCLUDE} ${CMINPACK_INCLUDE} ${SUNDIALS_INCLUDE}
    ${IPOPT_INCLUDE})
set(CRV_DEPENDENCY_LIBS
    ${EXPAT_LIB} ${GC_LIB} ${CMINPACK_LIB}
    ${SUNDIALS_KINSOL_LIB} ${SUNDIALS_SUNLSSPFGMR_LIB} ${SUNDIALS_SUNLSSPGMR_LIB}
    ${SUNDIALS_SUNLSSPBCGS_LIB} ${SUNDIALS_SUNLSSPTFQMR_LIB} ${SUNDIALS_SUNLSDENSE_LIB}
    ${SUNDIALS_SUNMATDENSE_LIB} ${SUNDIALS_SUNMATSPARSE_LIB} ${SUNDIALS_NVECSERIAL_LIB}
    ${IPOPT_LIB} ${LAPACK_LIB} ${BLAS_LIB} ${F2C_LIB} m Threads::Threads)
