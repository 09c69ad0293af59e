# Run by cpack once the package's files are staged (and signed), before their sums: writes
# VEVAZErizir.spdx, the package's software bill of materials (SPDX 2.3, tag-value): every file
# with its SHA-1 and SHA-256, and the third-party packages linked statically into dsmhost
# (CPACK_VZ_SBOM_LINKED, "name version" each). The same bytes for the same files: its time is
# SOURCE_DATE_EPOCH, its namespace a name-based UUID of the files' sums.
set(root ${CPACK_TEMPORARY_DIRECTORY})
set(sbom VEVAZErizir.spdx)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
list(REMOVE_ITEM files SHA256SUMS ${sbom})
list(SORT files)
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_VZ_SOURCE_DATE_EPOCH}")
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)

# The files, and the package's verification code: the SHA-1 of their SHA-1s in name order.
set(entries "")
set(sha1s "")
foreach(file IN LISTS files)
  file(SHA1 ${root}/${file} sha1)
  file(SHA256 ${root}/${file} sha256)
  string(APPEND sha1s ${sha1})
  string(REGEX REPLACE "[^A-Za-z0-9.]" "-" id "SPDXRef-File-${file}")
  set(licence NOASSERTION)
  if(file MATCHES "(^|/)(VEVAZErizir[.](dsm|h))$")
    set(licence MIT) # the module and its header: this project's code alone
  endif()
  string(APPEND entries "\nFileName: ./${file}\nSPDXID: ${id}\nFileChecksum: SHA1: ${sha1}\n"
                        "FileChecksum: SHA256: ${sha256}\nLicenseConcluded: ${licence}\n"
                        "CopyrightText: NOASSERTION\n"
                        "Relationship: SPDXRef-Package CONTAINS ${id}\n")
  if(file MATCHES "(^|/)dsmhost(\\.exe)?$")
    set(host_id ${id})
  endif()
endforeach()
string(SHA1 verification "${sha1s}")

set(index 0)
foreach(linked IN LISTS CPACK_VZ_SBOM_LINKED)
  string(REGEX REPLACE " .*" "" name "${linked}")
  string(REGEX REPLACE "^[^ ]* " "" version "${linked}")
  math(EXPR index "${index} + 1")
  string(APPEND entries "\nPackageName: ${name}\nSPDXID: SPDXRef-Linked-${index}\n"
                        "PackageVersion: ${version}\nPackageDownloadLocation: NOASSERTION\n"
                        "FilesAnalyzed: false\nPackageLicenseConcluded: NOASSERTION\n"
                        "PackageLicenseDeclared: NOASSERTION\nPackageCopyrightText: NOASSERTION\n"
                        "Relationship: ${host_id} STATIC_LINK SPDXRef-Linked-${index}\n")
endforeach()

set(name ${CPACK_PACKAGE_FILE_NAME})
string(UUID uuid NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8 NAME "${name} ${verification}"
       TYPE SHA1)
file(WRITE ${root}/${sbom} "SPDXVersion: SPDX-2.3
DataLicense: CC0-1.0
SPDXID: SPDXRef-DOCUMENT
DocumentName: ${name}
DocumentNamespace: urn:uuid:${uuid}
Creator: Organization: ${CPACK_PACKAGE_VENDOR}
Creator: Tool: ${CPACK_PACKAGE_NAME}-packaging-${CPACK_PACKAGE_VERSION}
Created: ${created}
Relationship: SPDXRef-DOCUMENT DESCRIBES SPDXRef-Package

PackageName: ${CPACK_PACKAGE_NAME}
SPDXID: SPDXRef-Package
PackageVersion: ${CPACK_PACKAGE_VERSION}
PackageFileName: ${name}.${CPACK_VZ_ARCHIVE}
PackageSupplier: Organization: ${CPACK_PACKAGE_VENDOR}
PackageDownloadLocation: NOASSERTION
FilesAnalyzed: true
PackageVerificationCode: ${verification} (excludes: ./SHA256SUMS ./${sbom})
PackageLicenseConcluded: NOASSERTION
PackageLicenseInfoFromFiles: NOASSERTION
PackageLicenseDeclared: MIT
PackageCopyrightText: NOASSERTION
${entries}")
