# SPDX-License-Identifier: BSD-2-Clause-Patent
# Lays out the AArch64 flash (cmake -P): the stand-in from 0, the module's TE
# image so that its header lies at the linked base + StrippedSize - 40, a
# compression section of a few hundred KB of code-like bytes at 2 MiB, a
# copy with damaged block data at 3 MiB and the expected output at 4 MiB;
# 64 MiB in all, as flash0 is.
set(IMAGE_BASE 1048576)  # 0x00100000, where the AArch64 image is linked
file(READ ${TE} Header HEX LIMIT 8)
string(SUBSTRING ${Header} 12 2 Low)
string(SUBSTRING ${Header} 14 2 High)
math(EXPR Stripped "0x${High}${Low}")
math(EXPR TeOffset "${IMAGE_BASE} + ${Stripped} - 40")

function(Place File Offset)
  execute_process(COMMAND dd if=${File} of=${FLASH} bs=1 seek=${Offset} conv=notrunc status=none
                  RESULT_VARIABLE Result)
  if(Result)
    message(FATAL_ERROR "cannot place ${File} in ${FLASH}")
  endif()
endfunction()

set(Sample ${WORK}/sample.bin)
execute_process(COMMAND dd if=${SAMPLE_SOURCE} of=${Sample} bs=1000 count=300 status=none)
execute_process(COMMAND ${TOVAN} compress -f ${Sample} -o ${WORK}/sample.sec RESULT_VARIABLE Result)
if(Result)
  message(FATAL_ERROR "tovan compress failed")
endif()
# The damaged copy: four bytes of the first block's code-length data set to 1s.
file(COPY_FILE ${WORK}/sample.sec ${WORK}/damaged.sec)
execute_process(COMMAND sh -c "printf '\\377\\377\\377\\377' | dd of=${WORK}/damaged.sec bs=1 seek=40 conv=notrunc status=none")

file(COPY_FILE ${STAND_IN} ${FLASH})
Place(${TE} ${TeOffset})
Place(${WORK}/sample.sec 2097152)
Place(${WORK}/damaged.sec 3145728)
Place(${Sample} 4194304)
execute_process(COMMAND truncate -s 64M ${FLASH})
