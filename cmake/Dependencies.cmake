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

# One interface target per group of packages, so that each runtime layer links
# only what it calls.
add_library(crv_dep_gc INTERFACE)
target_include_directories(crv_dep_gc SYSTEM INTERFACE ${GC_INCLUDE})
target_link_libraries(crv_dep_gc INTERFACE ${GC_LIB} Threads::Threads)

add_library(crv_dep_expat INTERFACE)
target_include_directories(crv_dep_expat SYSTEM INTERFACE ${EXPAT_INCLUDE})
target_link_libraries(crv_dep_expat INTERFACE ${EXPAT_LIB})

add_library(crv_dep_lapack INTERFACE)
target_link_libraries(crv_dep_lapack INTERFACE ${LAPACK_LIB} ${BLAS_LIB} m)

add_library(crv_dep_cminpack INTERFACE)
target_include_directories(crv_dep_cminpack SYSTEM INTERFACE ${CMINPACK_INCLUDE})
target_link_libraries(crv_dep_cminpack INTERFACE ${CMINPACK_LIB} m)

add_library(crv_dep_sundials INTERFACE)
target_include_directories(crv_dep_sundials SYSTEM INTERFACE ${SUNDIALS_INCLUDE})
target_link_libraries(crv_dep_sundials INTERFACE
  ${SUNDIALS_KINSOL_LIB} ${SUNDIALS_SUNLSSPFGMR_LIB} ${SUNDIALS_SUNLSSPGMR_LIB}
  ${SUNDIALS_SUNLSSPBCGS_LIB} ${SUNDIALS_SUNLSSPTFQMR_LIB} ${SUNDIALS_SUNLSDENSE_LIB}
  ${SUNDIALS_SUNMATDENSE_LIB} ${SUNDIALS_SUNMATSPARSE_LIB} ${SUNDIALS_NVECSERIAL_LIB} m)

add_library(crv_dep_ipopt INTERFACE)
target_include_directories(crv_dep_ipopt SYSTEM INTERFACE ${IPOPT_INCLUDE})
target_link_libraries(crv_dep_ipopt INTERFACE ${IPOPT_LIB} m)

add_library(crv_dep_f2c INTERFACE)
target_include_directories(crv_dep_f2c SYSTEM INTERFACE ${F2C_INCLUDE})
target_link_libraries(crv_dep_f2c INTERFACE ${F2C_LIB} m)
